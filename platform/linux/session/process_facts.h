#pragma once
// What /proc tells of another process.
#include <sys/types.h>

namespace platform {
namespace detail {

// Parent process and start time (clock ticks after boot) from /proc/PID/stat;
// the start time tells a process from a later one of the same number. False
// when no such process runs.
bool processFacts(pid_t pid, pid_t& parent, unsigned long long& started);

}  // namespace detail
}  // namespace platform
