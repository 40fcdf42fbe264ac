#include "platform/linux/session/process_facts.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace detail {

bool processFacts(pid_t pid, pid_t& parent, unsigned long long& started) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name, in brackets, may hold anything: fields count from the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 > stat.size()) return false;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  for (int i = 3; i <= 22 && fields >> f; ++i) {
    if (i == 4) parent = static_cast<pid_t>(std::atol(f.c_str()));
    if (i == 22) {
      started = std::strtoull(f.c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}

}  // namespace detail
}  // namespace platform
