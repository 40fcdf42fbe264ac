/*
 * Publishes a small text record for each attached loop device and reads it back for processes that
 * cannot query the device themselves. Posting writes a temporary file and renames it to a name
 * made from the device number; reading checks the owner and mode of folder and file, parses the
 * seven lines, then compares them with the live system. The poster's pid is stored together with
 * its start time, because a pid alone may since belong to another process. Posting and withdrawing
 * do nothing unless the effective user is root.
 */
#include "platform/linux/disks/stick_notice.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/linux/session/process_facts.h"
#include "platform/linux/session/kernel_text.h"
#include "platform/linux/session/safe_folder.h"

namespace platform {
namespace detail {

namespace {

const char kNoticeFolder[] = "/run/vostrel-sticks";
// First line of every notice; the format may change with it.
const char kNoticeHead[] = "vostrel stick notice 2";
constexpr size_t kMaxNoticeBytes = 8192;

// Device 7:5 gives "7-5", so each device number has one file name and a new notice replaces the
// old one.
std::string noticeName(dev_t rdev) { return std::to_string(major(rdev)) + "-" + std::to_string(minor(rdev)); }

// 0 stands for a process whose facts cannot be read; postStickNotice() then posts nothing.
unsigned long long startOf(pid_t pid) {
  pid_t parent = 0;
  unsigned long long started = 0;
  return processFacts(pid, parent, started) ? started : 0;
}

// The folder, open and readable by everyone; root's alone.
SafeFolder noticeFolder() {
  SafeFolder folder = SafeFolder::open(kNoticeFolder, 0, 0, true);
  if (folder.isOpen()) fchmod(folder.fd(), 0755);
  return folder;
}

// "<head>\n<pid>\n<start>\n<image>\n<vendor>\n<model>\n<image device> <image file>\n"
std::string noticeText(const StickNotice& n, unsigned long long started) {
  return std::string(kNoticeHead) + "\n" + std::to_string(n.attachedBy) + "\n" + std::to_string(started) + "\n" +
         n.imagePath + "\n" + n.vendor + "\n" + n.model + "\n" + std::to_string(n.imageDevice) + " " +
         std::to_string(n.imageFile) + "\n";
}

bool parseNotice(const std::string& text, StickNotice& out, unsigned long long& started) {
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // The final line break shows that the last line is complete. Without this check an image file
  // number 12345 cut to 123 would still parse as a number.
  if (lines.size() != 7 || lines[0] != kNoticeHead || text.back() != '\n') return false;
  out.attachedBy = static_cast<uint32_t>(std::strtoul(lines[1].c_str(), nullptr, 10));
  started = std::strtoull(lines[2].c_str(), nullptr, 10);
  out.imagePath = lines[3];
  out.vendor = lines[4];
  out.model = lines[5];
  char* rest = nullptr;
  out.imageDevice = std::strtoull(lines[6].c_str(), &rest, 10);
  out.imageFile = rest && *rest == ' ' ? std::strtoull(rest + 1, nullptr, 10) : 0;
  return out.attachedBy > 0 && !out.imagePath.empty();
}

// A file of root's that no one else may write, read whole.
bool readRootFile(const std::string& path, std::string& text) {
  struct stat dir {};
  if (lstat(kNoticeFolder, &dir) != 0 || !S_ISDIR(dir.st_mode) || dir.st_uid != 0 || (dir.st_mode & 022)) return false;
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps a FIFO of
  // that name from stalling the open before fstat can reject it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  char buf[kMaxNoticeBytes];
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & 022) == 0 && st.st_nlink == 1)
    n = read(fd, buf, sizeof buf);
  close(fd);
  // A read that fills the buffer may have left more behind, so the longest notice accepted is 8191
  // bytes.
  if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return false;
  text.assign(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

void postStickNotice(dev_t rdev, const StickNotice& notice) {
  if (geteuid() != 0) return;
  // Fields are separated by line breaks alone, so one inside a value would shift every field after
  // it.
  for (const std::string* s : {&notice.imagePath, &notice.vendor, &notice.model})
    if (s->find('\n') != std::string::npos) return;
  const unsigned long long started = startOf(static_cast<pid_t>(notice.attachedBy));
  const SafeFolder folder = noticeFolder();
  if (!started || !folder.isOpen()) return;
  const std::string name = noticeName(rdev);
  const std::string temporary = "." + name + "." + std::to_string(getpid());
  // A run with the same pid that was killed midway may have left this name behind, and O_EXCL
  // would then fail.
  if (folder.exists(temporary)) folder.removeFile(temporary);
  const int fd = folder.openFile(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = noticeText(notice, started);
  // fchmod sets the mode regardless of the umask. The rename below happens only after a full
  // write, so a reader finds the old notice or the whole new one.
  const bool written = fchmod(fd, 0644) == 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!written || renameat(folder.fd(), temporary.c_str(), folder.fd(), name.c_str()) != 0)
    folder.removeFile(temporary);
}

void withdrawStickNotice(dev_t rdev) {
  if (geteuid() != 0) return;
  std::string text;
  StickNotice kept;
  unsigned long long started = 0;
  // A notice that cannot be parsed or names another process stays where it is.
  if (!readRootFile(std::string(kNoticeFolder) + "/" + noticeName(rdev), text) ||
      !parseNotice(text, kept, started) || kept.attachedBy != static_cast<uint32_t>(getpid()))
    return;
  const SafeFolder folder = noticeFolder();
  if (folder.isOpen()) folder.removeFile(noticeName(rdev));
}

bool readStickNotice(dev_t rdev, StickNotice& out) {
  std::string text;
  unsigned long long started = 0;
  StickNotice notice;
  if (!readRootFile(std::string(kNoticeFolder) + "/" + noticeName(rdev), text) ||
      !parseNotice(text, notice, started))
    return false;
  // A notice outlives a killed run; the stick went with that run.
  if (startOf(static_cast<pid_t>(notice.attachedBy)) != started || loopBackingFile(rdev) != notice.imagePath) return false;
  out = notice;
  return true;
}

}  // namespace detail
}  // namespace platform
