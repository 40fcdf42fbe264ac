#include "platform/linux/session/exit_cleanup.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>
#include <sstream>
#include <fstream>
#include <algorithm>
#include <set>

#include "platform/error.h"
#include "platform/linux/session/safe_folder.h"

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

struct ExitHooks {
  std::mutex mutex;
  std::map<int, std::set<ExitHook>> byStage;
};

ExitHooks& exitHooks() {
  static ExitHooks* h = new ExitHooks;
  return *h;
}

// The base of all run directories. Root's lies in /run, which only root may
// write; anyone else's in their own runtime directory. Nothing under /tmp:
// there anyone could have planted a link before we start.
std::string runBase() {
  const uid_t uid = geteuid();
  const std::string parent = uid == 0 ? "/run" : "/run/user/" + std::to_string(uid);
  struct stat st {};
  if (lstat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      (st.st_uid != 0 && st.st_uid != uid) || (st.st_mode & (S_IWGRP | S_IWOTH))) {
    setLastError("no private runtime directory " + parent + " for the run directory");
    return std::string();
  }
  const std::string base = parent + "/vostrel";
  mkdir(base.c_str(), 0700);
  if (!privateDirectory(base)) {
    setLastError(base + " is not a directory of ours that only we may write");
    return std::string();
  }
  return base;
}

// Caller holds the mutex.
const std::string& runDirectoryLocked(RunState& s) {
  if (s.owner != getpid()) {
    s.owner = getpid();
    s.watcherOwner = 0;
    s.dir.clear();
    const std::string base = runBase();
    if (base.empty()) return s.dir;
    const std::string d = base + "/" + std::to_string(s.owner);
    if (mkdir(d.c_str(), 0700) != 0 && errno == EEXIST) {
      // Left by an earlier process of this number: a directory of ours is
      // taken over, anything else (a link, a file) is replaced.
      struct stat st {};
      if (lstat(d.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(d.c_str()) == 0)
        mkdir(d.c_str(), 0700);
    }
    if (!privateDirectory(d)) {
      setLastError("run directory " + d + " is not a directory of ours that only we may write");
      return s.dir;
    }
    s.dir = d + "/";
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
  std::map<int, std::set<ExitHook>> hooks;
  {
    ExitHooks& h = exitHooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    hooks = h.byStage;
  }
  for (const auto& stage : hooks)
    for (ExitHook hook : stage.second) hook();
  setCrashMounts({});
  removeRunDirectory();
}

// The run directories of runs that died without their exit handler (killed,
// or their watcher killed with them): what is still mounted below one is
// detached, then the directory goes with everything in it (job folders with
// their ISO copies, staging folders with unpacked trees, records). Loop
// devices clear themselves when their last opener ends.
void removeDeadRuns() {
  const uid_t uid = geteuid();
  const std::string base = uid == 0 ? "/run/vostrel" : "/run/user/" + std::to_string(uid) + "/vostrel";
  const SafeFolder runs = SafeFolder::open(base, uid, getegid(), false);
  if (!runs.isOpen()) return;
  for (const std::string& name : runs.names()) {
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
    if (pid == getpid() || kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string below = base + "/" + name + "/";
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::vector<std::string> points;
    for (std::string line; std::getline(mountinfo, line);) {
      std::istringstream fields(line);
      std::string id, parent, dev, root, point;
      fields >> id >> parent >> dev >> root >> point;
      if (point.compare(0, below.size(), below) == 0) points.push_back(point);
    }
    std::sort(points.begin(), points.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& point : points) umount2(point.c_str(), MNT_DETACH);
    runs.removeTree(name);
  }
}

}  // namespace

void ensureExitCleanup() {
  std::call_once(g_exitOnce, [] {
    removeDeadRuns();
    runDirectory();
    std::atexit(atExit);
  });
}

void atProcessExit(int stage, ExitHook hook) {
  ensureExitCleanup();
  ExitHooks& h = exitHooks();
  std::lock_guard<std::mutex> lock(h.mutex);
  h.byStage[stage].insert(hook);
}

std::string runDirectoryOf(pid_t pid) {
  const uid_t uid = geteuid();
  const std::string base =
      uid == 0 ? "/run/vostrel" : "/run/user/" + std::to_string(uid) + "/vostrel";
  if (!privateDirectory(base)) return std::string();
  return base + "/" + std::to_string(pid) + "/";
}

bool privateDirectory(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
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
  std::remove(tmp.c_str());
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (FILE* f = fdopen(fd, "w")) {
    for (const std::string& m : mountPoints) std::fprintf(f, "%s\n", m.c_str());
    std::fclose(f);
    std::rename(tmp.c_str(), (dir + "mounts").c_str());
  } else {
    close(fd);
  }
}

}  // namespace detail
}  // namespace platform
