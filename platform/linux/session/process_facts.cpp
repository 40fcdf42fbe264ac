/*
 * Reads a process's stat file whole and picks its name and three later fields by position;
 * processFacts() passes on two of them and sets its outputs only on success.
 */
#include "platform/linux/session/process_facts.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace detail {

bool readProcStat(const std::string& procDir, ProcStat& out) {
  out = ProcStat();
  std::ifstream in(procDir + "/stat");
  if (!in) return false;
  std::ostringstream whole;
  whole << in.rdbuf();
  const std::string stat = whole.str();
  // The name, in brackets, may hold anything (a ')' or a line end among it):
  // fields count from the last ')'.
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open || close + 2 >= stat.size())
    return false;
  out.name = stat.substr(open + 1, close - open - 1);
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  // Counting starts at 3 because the number and name lie before the cut: "12 (a) b) S 1" gives the
  // name "a) b", then S as field 3 and 1 as field 4. A text that ends before field 22 gives false.
  for (int i = 3; i <= 22 && fields >> f; ++i) {
    if (i == 3) out.state = f[0];
    if (i == 4) out.parent = static_cast<pid_t>(std::atol(f.c_str()));
    if (i == 22) {
      out.started = std::strtoull(f.c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}

bool processFacts(pid_t pid, pid_t& parent, unsigned long long& started) {
  ProcStat stat;
  if (!readProcStat("/proc/" + std::to_string(pid), stat)) return false;
  parent = stat.parent;
  started = stat.started;
  return true;
}

}  // namespace detail
}  // namespace platform
