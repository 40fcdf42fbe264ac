#include "platform/linux/exit_cleanup.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/linux/disk_registry.h"
#include "platform/linux/volume_registry.h"

extern char** environ;

namespace platform {
namespace detail {

namespace {

std::once_flag g_exitOnce;

// Per-process state, kept on the heap so that it outlives every exit handler
// and static destructor, and rebuilt in a forked child.
struct RunState {
  std::mutex mutex;
  pid_t owner = 0;
  std::string dir;
  pid_t watcherOwner = 0;
};

RunState& state() {
  static RunState* s = new RunState;
  return *s;
}

// Caller holds the mutex.
const std::string& runDirectoryLocked(RunState& s) {
  if (s.owner != getpid()) {
    s.owner = getpid();
    s.watcherOwner = 0;
    std::string base = "/tmp/vostrel-run";
    mkdir(base.c_str(), 0755);
    std::string d = base + "/" + std::to_string(s.owner);
    bool ok = mkdir(d.c_str(), 0700) == 0 || access(d.c_str(), W_OK) == 0;
    s.dir = ok ? d + "/" : std::string();
  }
  return s.dir;
}

// The watcher reads its standard input until the end, which comes when this
// process ends however it ends; then it lazily unmounts what the state file
// still lists and removes the run directory. The script is fixed text; the
// directory comes in as its first argument.
const char kWatcherScript[] =
    "while read -r _; do :; done\n"
    "if [ -f \"$1/mounts\" ]; then\n"
    "  while read -r m; do [ -n \"$m\" ] && umount -l -- \"$m\" 2>/dev/null; done < \"$1/mounts\"\n"
    "fi\n"
    "rm -rf -- \"$1\"\n";

void startWatcher(const std::string& dir) {
  if (dir.empty()) return;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session: a terminal's Ctrl-C or a test runner's kill of our
  // process group must not take it down before it has cleaned up.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  std::string target = dir.substr(0, dir.size() - 1);
  const char* argv[] = {"sh", "-c", kWatcherScript, "vostrel-watcher", target.c_str(), nullptr};
  pid_t pid = -1;
  posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[0]);
  // fds[1] stays open, close-on-exec, until the process ends.
}

void removeRunDirectory() {
  const std::string dir = runDirectory();
  if (dir.empty()) return;
  std::remove((dir + "mounts").c_str());
  rmdir(dir.c_str());  // mount points and staging folders are gone by now
}

void atExit() {
  shutdownVolumes();
  detachAllSticks();
  setCrashMounts({});
  removeRunDirectory();
}

}  // namespace

void ensureExitCleanup() {
  std::call_once(g_exitOnce, [] {
    // Build the registries first so that they outlive the handler.
    initVolumeRegistry();
    listDisks();
    runDirectory();
    std::atexit(atExit);
  });
}

std::string runDirectory() {
  RunState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return runDirectoryLocked(s);
}

void setCrashMounts(const std::vector<std::string>& mountPoints) {
  RunState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const std::string dir = runDirectoryLocked(s);
  if (dir.empty()) return;
  if (!mountPoints.empty() && s.watcherOwner != s.owner) {
    startWatcher(dir);
    s.watcherOwner = s.owner;
  }
  std::string tmp = dir + "mounts.new";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    for (const std::string& m : mountPoints) std::fprintf(f, "%s\n", m.c_str());
    std::fclose(f);
    std::rename(tmp.c_str(), (dir + "mounts").c_str());
  }
}

}  // namespace detail
}  // namespace platform
