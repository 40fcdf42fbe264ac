#pragma once
// The block recorder's log: one record per event in the order the stick saw
// them. A record is a 24-byte header (little-endian: kind u32, 4 zero bytes,
// offset u64, length u64) and, for a write, its `length` bytes of data.
#include <cstdint>

namespace crashlog {

constexpr uint32_t kWrite = 1;
constexpr uint32_t kFlush = 2;
constexpr unsigned kHeaderBytes = 24;

inline void put64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint64_t get64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void encodeHeader(uint8_t* h, uint32_t kind, uint64_t offset, uint64_t length) {
  put64(h, kind);
  put64(h + 8, offset);
  put64(h + 16, length);
}
inline void decodeHeader(const uint8_t* h, uint32_t& kind, uint64_t& offset, uint64_t& length) {
  kind = static_cast<uint32_t>(get64(h));
  offset = get64(h + 8);
  length = get64(h + 16);
}

}  // namespace crashlog
