/*
 * Opens a path with the rights of the user root works for. A forked child drops to that user's
 * ids, opens the file and sends the descriptor and an error number back over a socket pair, while
 * the parent keeps its own rights. Without such a user the path is opened directly.
 */
#include "platform/linux/session/user_open.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform {
namespace detail {

namespace {

// The user root works for, as session.cpp reads it: only root is ever raised.
bool raisedUser(uid_t& uid, gid_t& gid, std::vector<gid_t>& groups) {
  if (geteuid() != 0) return false;
  for (const char* name : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* text = std::getenv(name);
    if (!text || !*text || text[0] == '-') continue;
    char* end = nullptr;
    errno = 0;
    const unsigned long n = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || n == 0 || n > 0x7FFFFFFFul) continue;
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(static_cast<uid_t>(n), &pw, buf.data(), buf.size(), &found) != 0 || !found) continue;
    uid = pw.pw_uid;
    gid = pw.pw_gid;
    // When the room is too small, getgrouplist() puts the needed number into count: with 80 groups
    // the first call fails at 64 and the second has room for 80.
    int count = 64;
    groups.assign(count, 0);
    while (getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) groups.assign(count, 0);
    groups.resize(count);
    return true;
  }
  return false;
}

}  // namespace

bool worksForAUser() {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  return raisedUser(uid, gid, groups);
}

int openAsTheUser(const std::string& path, int flags) {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  if (!raisedUser(uid, gid, groups)) return ::open(path.c_str(), flags | O_CLOEXEC);
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return -1;
  const pid_t child = fork();
  if (child < 0) {
    const int saved = errno;
    ::close(ends[0]);
    ::close(ends[1]);
    errno = saved;
    return -1;
  }
  if (child == 0) {
    // Only calls safe after fork in a process with threads.
    int fd = -1;
    int error = 0;
    // setuid() must come last: once root's uid is gone, the process may no longer change its
    // groups or gid.
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
      error = errno ? errno : EPERM;
    else if ((fd = ::open(path.c_str(), flags | O_CLOEXEC)) < 0)
      error = errno;
    char control[CMSG_SPACE(sizeof(int))];
    std::memset(control, 0, sizeof control);
    // The descriptor travels as ancillary data beside ordinary bytes; the error number supplies
    // these and is 0 on success.
    struct iovec part = {&error, sizeof error};
    struct msghdr message {};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (fd >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      struct cmsghdr* c = CMSG_FIRSTHDR(&message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    }
    _exit(sendmsg(ends[1], &message, MSG_NOSIGNAL) < 0 ? 1 : 0);
  }
  ::close(ends[1]);
  int error = EIO;
  char control[CMSG_SPACE(sizeof(int))];
  struct iovec part = {&error, sizeof error};
  struct msghdr message {};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  int fd = -1;
  // The parent has closed its copy of the child's end, so a child that dies without sending ends
  // this wait with 0 bytes.
  const ssize_t got = recvmsg(ends[0], &message, MSG_CMSG_CLOEXEC);
  struct cmsghdr* c = got > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (c && c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  ::close(ends[0]);
  int status = 0;
  // Collects the child so that no zombie is left.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Set last, as close() and waitpid() may change errno. A child refused with EACCES gives the
  // caller EACCES; one that sent nothing gives EIO.
  if (fd < 0) errno = got == static_cast<ssize_t>(sizeof error) && error != 0 ? error : EIO;
  return fd;
}

}  // namespace detail
}  // namespace platform
