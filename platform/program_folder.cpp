// The program's own files, found beside the running executable.
#include "platform/files.h"

#include <mutex>

namespace platform {

namespace {
std::mutex g_mutex;
std::string g_testFolder;
}  // namespace

void setProgramFolderForTesting(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_testFolder = folder.empty() || folder.back() == '/' || folder.back() == '\\' ? folder : folder + "/";
}

std::string programFilePath(const std::string& relative) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    folder = g_testFolder;
  }
  if (folder.empty()) folder = executableDirectory();
  if (folder.empty() || relative.empty()) return std::string();
  // Written with '/'; a folder the system names with '\\' gets its separator.
  std::string path = folder + relative;
  if (folder.back() == '\\')
    for (size_t i = folder.size(); i < path.size(); ++i)
      if (path[i] == '/') path[i] = '\\';
  return path;
}

}  // namespace platform
