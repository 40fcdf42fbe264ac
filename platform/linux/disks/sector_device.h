#pragma once
// The table code's sector transfers on a Linux file descriptor of a whole
// disk (or an image file), through an aligned buffer so that O_DIRECT works.
#include "formats/mbr_label.h"

namespace platform {
namespace detail {

constexpr uint32_t kSectorSize = mbrlabel::kSectorSize;

class SectorDevice : public mbrlabel::SectorIo {
 public:
  explicit SectorDevice(int fd) : fd_(fd) {}
  bool read(uint64_t sector, uint8_t* out512) const override;
  bool write(uint64_t sector, const uint8_t* in512) const override;
  bool readMany(uint64_t sector, uint32_t count, std::vector<uint8_t>& out) const override;
  uint64_t sizeBytes() const override;
  bool refuse(const std::string& why) const override;  // lastError()

 private:
  int fd_;
};

}  // namespace detail
}  // namespace platform
