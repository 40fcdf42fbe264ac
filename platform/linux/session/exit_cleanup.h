#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

// What the layer set up for this process (routes, mounts, loop devices) is
// taken down at exit; what a crash leaves is taken down by a watcher process.

namespace platform {
namespace detail {

// Registers the exit handler once; before that, removes what runs that died
// without it left in their run directories (removeDeadRuns in the .cpp). At exit it runs the hooks, lowest stage
// first, then takes down the crash watcher's list and the run directory.
void ensureExitCleanup();

// Work the layers above attach to the exit handler (registering it too).
// Whatever a hook touches must outlive static destructors (keep it on the
// heap). Adding the same hook twice runs it once.
using ExitHook = void (*)();
constexpr int kExitStageVolumes = 0;  // routes finished before their disks go
constexpr int kExitStageDisks = 1;
void atProcessExit(int stage, ExitHook hook);

// Directory for this process's mount points, staging folders and records
// ("/run/vostrel/<pid>/" for root, else under the user's "/run/user/<uid>/"),
// made on first use; empty (with lastError()) when it cannot be. Every part
// of the path is checked to be a real directory of ours that no one else can
// write, so nothing planted there is followed. A forked child gets its own.
std::string runDirectory();

// Where the run directory of process pid lies (made or not), with a trailing
// separator; empty when the base is missing or not private.
std::string runDirectoryOf(pid_t pid);

// A real directory (no link), owned by this process's user, that no one else
// may write to.
bool privateDirectory(const std::string& path);

// Tells the crash watcher which FUSE mount points to take down should the
// process die without its exit handler (the list replaces the previous one).
void setCrashMounts(const std::vector<std::string>& mountPoints);

}  // namespace detail
}  // namespace platform
