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
std::once_flag g_watcherOnce;
std::mutex g_stateMutex;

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

void startWatcher() {
  const std::string& dir = runDirectory();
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
  const std::string& dir = runDirectory();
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
    std::atexit(atExit);
  });
}

const std::string& runDirectory() {
  static const std::string dir = [] {
    std::string base = "/tmp/vostrel-run";
    mkdir(base.c_str(), 0755);
    std::string d = base + "/" + std::to_string(getpid());
    if (mkdir(d.c_str(), 0700) != 0 && access(d.c_str(), W_OK) != 0) return std::string();
    return d + "/";
  }();
  return dir;
}

void setCrashMounts(const std::vector<std::string>& mountPoints) {
  std::lock_guard<std::mutex> lock(g_stateMutex);
  const std::string& dir = runDirectory();
  if (dir.empty()) return;
  if (!mountPoints.empty()) std::call_once(g_watcherOnce, startWatcher);
  std::string tmp = dir + "mounts.new";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    for (const std::string& m : mountPoints) std::fprintf(f, "%s\n", m.c_str());
    std::fclose(f);
    std::rename(tmp.c_str(), (dir + "mounts").c_str());
  }
}

}  // namespace detail
}  // namespace platform
