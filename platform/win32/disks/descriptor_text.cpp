#include "platform/win32/disks/descriptor_text.h"

#include "platform/identity_text.h"

namespace platform {
namespace detail {

std::string descriptorText(const unsigned char* answer, size_t got, uint32_t offset) {
  // Some drivers answer "no string" with an offset of all ones.
  if (offset == 0 || offset >= got) return std::string();
  size_t end = offset;
  while (end < got && answer[end] != 0) ++end;
  return identityText(std::string(reinterpret_cast<const char*>(answer) + offset, end - offset));
}

}  // namespace detail
}  // namespace platform
