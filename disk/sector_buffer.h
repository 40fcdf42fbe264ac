#pragma once
// A zeroed buffer of whole sectors, aligned for transfers on unbuffered disk
// handles (4096 covers disks with 4 KiB logical sectors too).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

class SectorBuffer {
 public:
  static constexpr size_t kAlignment = 4096;

  SectorBuffer() = default;
  explicit SectorBuffer(size_t bytes) { allocate(bytes); }
  ~SectorBuffer() { release(); }
  SectorBuffer(const SectorBuffer&) = delete;
  SectorBuffer& operator=(const SectorBuffer&) = delete;

  void allocate(size_t bytes) {
    release();
    data_ = static_cast<uint8_t*>(::operator new(bytes ? bytes : 1, std::align_val_t(kAlignment)));
    size_ = bytes;
    clear();
  }
  void release() {
    if (data_) ::operator delete(data_, std::align_val_t(kAlignment));
    data_ = nullptr;
    size_ = 0;
  }
  void clear() {
    if (data_) std::memset(data_, 0, size_);
  }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};
