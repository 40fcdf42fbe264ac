#pragma once
#include <string>
#include <vector>

// What the layer set up for this process (routes, mounts, loop devices) is
// taken down at exit; what a crash leaves is taken down by a watcher process.

namespace platform {
namespace detail {

// Registers the exit handler once.
void ensureExitCleanup();

// Directory for this process's mount points and staging folders
// ("/tmp/vostrel-run/<pid>/"), made on first use; empty when it cannot be.
// A forked child gets its own.
std::string runDirectory();

// Tells the crash watcher which FUSE mount points to take down should the
// process die without its exit handler (the list replaces the previous one).
void setCrashMounts(const std::vector<std::string>& mountPoints);

}  // namespace detail
}  // namespace platform
