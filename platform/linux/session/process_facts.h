#pragma once
// What /proc tells of another process.
#include <sys/types.h>

#include <string>

namespace platform {
namespace detail {

// One process's /proc/PID/stat, the fields the layer reads.
struct ProcStat {
  std::string name;                // the kernel's name of it, at most 15 characters
  char state = 0;                  // 'R', 'S', ...; 'Z' or 'X' once it has ended
  pid_t parent = 0;
  unsigned long long started = 0;  // clock ticks after boot
  bool ended() const { return state == 'Z' || state == 'X'; }
};

// Reads PROC_DIR/stat (PROC_DIR as "/proc/1234"). False when no such process
// is there or the file does not read as one.
bool readProcStat(const std::string& procDir, ProcStat& out);

// Parent process and start time from /proc/PID/stat; the start time tells a
// process from a later one of the same number. False when no such process runs.
bool processFacts(pid_t pid, pid_t& parent, unsigned long long& started);

}  // namespace detail
}  // namespace platform
