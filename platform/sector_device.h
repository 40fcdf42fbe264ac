#pragma once
// The MBR label's sector transfers on an open disk: a whole-disk device's file
// descriptor on Linux, a file-backed stick's handle on Windows, carried as a
// plain integer. Each backend defines the methods (disks/sector_device.cpp)
// with an aligned buffer, so that unbuffered handles work.
#include <cstdint>

#include "formats/mbr_label.h"

namespace platform {
namespace detail {

constexpr uint32_t kSectorSize = mbrlabel::kSectorSize;

class SectorDevice : public mbrlabel::SectorIo {
 public:
  explicit SectorDevice(intptr_t native) : native_(native) {}
  bool read(uint64_t sector, uint8_t* out512) const override;
  bool write(uint64_t sector, const uint8_t* in512) const override;
  bool readMany(uint64_t sector, uint32_t count, std::vector<uint8_t>& out) const override;
  uint64_t sizeBytes() const override;
  bool refuse(const std::string& why) const override;  // lastError()

 private:
  intptr_t native_;
};

}  // namespace detail
}  // namespace platform
