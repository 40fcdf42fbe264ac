#pragma once
// The table code's sector transfers on a Windows handle (a file-backed
// stick's image), at explicit offsets through an aligned buffer.
#include "formats/mbr_label.h"

namespace platform {
namespace detail {

class SectorDevice : public mbrlabel::SectorIo {
 public:
  explicit SectorDevice(void* handle) : fd_(handle) {}  // HANDLE
  bool read(uint64_t sector, uint8_t* out512) const override;
  bool write(uint64_t sector, const uint8_t* in512) const override;
  bool readMany(uint64_t sector, uint32_t count, std::vector<uint8_t>& out) const override;
  uint64_t sizeBytes() const override;
  bool refuse(const std::string& why) const override;  // lastError()

 private:
  void* fd_;
};

}  // namespace detail
}  // namespace platform
