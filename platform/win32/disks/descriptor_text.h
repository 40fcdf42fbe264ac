#pragma once
// The vendor and product strings of a STORAGE_DEVICE_DESCRIPTOR: each is
// named by an offset from the start of the answer (0 when the device gives
// none) and ends with a zero byte, often space-padded. Plain bytes in, so
// that the reading is checked without Windows.
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {
namespace detail {

// The string at offset within the got bytes the query returned, made fit to
// show (identity_text.h); empty when the offset is 0 or outside the answer.
std::string descriptorText(const unsigned char* answer, size_t got, uint32_t offset);

}  // namespace detail
}  // namespace platform
