#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/tools/fs_tools.h"
#include "platform/process.h"

namespace platform {
namespace detail {

std::string toolPath(const std::string& name) {
  std::string found = findProgram(name);
  if (!found.empty()) return found;
  // File system tools live in sbin, which a user's PATH may lack.
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    std::string candidate = dir + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

}  // namespace detail
}  // namespace platform
