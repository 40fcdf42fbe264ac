// The program's own files, found beside the running executable.
#include "platform/files.h"

namespace platform {

std::string programFilePath(const std::string& relative) {
  const std::string folder = executableDirectory();
  if (folder.empty() || relative.empty()) return std::string();
  // Written with '/'; a folder the system names with '\\' gets its separator.
  std::string path = folder + relative;
  if (folder.back() == '\\')
    for (size_t i = folder.size(); i < path.size(); ++i)
      if (path[i] == '/') path[i] = '\\';
  return path;
}

}  // namespace platform
