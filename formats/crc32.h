#pragma once
// The CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), as GPT headers
// and our own on-disk records carry it.
#include <cstddef>
#include <cstdint>

namespace crc {

inline uint32_t crc32(const uint8_t* data, size_t n) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

}  // namespace crc
