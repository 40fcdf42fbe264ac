// Job folders on Linux: "job-<n>-<kind>" in the process's run directory,
// reached through held descriptors only.
#include "platform/job_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "platform/error.h"
#include "platform/linux/session/exit_cleanup.h"
#include "platform/linux/session/safe_folder.h"

namespace platform {

namespace {
std::atomic<unsigned> g_jobFolderSeq{0};
}  // namespace

struct JobFolder::Impl {
  detail::SafeFolder run;     // the run directory it lies in
  detail::SafeFolder folder;  // the job's own
  std::string name;
};

JobFolder::JobFolder() : impl_(std::make_unique<Impl>()) {}
JobFolder::~JobFolder() { remove(); }
JobFolder::JobFolder(JobFolder&&) noexcept = default;
JobFolder& JobFolder::operator=(JobFolder&& other) noexcept {
  if (this != &other) {
    remove();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

JobFolder JobFolder::make(const std::string& kind) {
  JobFolder out;
  const std::string run = detail::runDirectory();
  if (run.empty()) return out;
  out.impl_->run = detail::SafeFolder::open(run, geteuid(), getegid(), false);
  if (!out.impl_->run.isOpen()) return out;
  // A name of its own: the number is the process's, and an old folder of
  // that name (left by a process that had our pid) is never reused.
  for (int attempt = 0; attempt < 100 && !out.impl_->folder.isOpen(); ++attempt) {
    out.impl_->name = "job-" + std::to_string(++g_jobFolderSeq) + "-" + kind;
    out.impl_->folder = out.impl_->run.makeFolder(out.impl_->name);
  }
  if (!out.impl_->folder.isOpen()) out.impl_->run = detail::SafeFolder();
  return out;
}

bool JobFolder::isMade() const { return impl_ && impl_->folder.isOpen(); }

std::string JobFolder::path() const { return isMade() ? impl_->folder.path() : std::string(); }

FileHandle JobFolder::createFile(const std::string& name) {
  if (!isMade()) {
    setLastError("create " + name + ": the job has no folder of its own");
    return FileHandle();
  }
  std::vector<std::string> parts;
  std::string part;
  for (char c : name + "/") {
    if (c == '/' || c == '\\') {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (parts.empty()) {
    setLastError("create file: no name given");
    return FileHandle();
  }
  detail::SafeFolder below;
  const detail::SafeFolder* at = &impl_->folder;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    detail::SafeFolder next = at->exists(parts[i]) ? at->folder(parts[i]) : at->makeFolder(parts[i]);
    if (!next.isOpen()) return FileHandle();
    below = std::move(next);
    at = &below;
  }
  const int fd = at->openFile(parts.back(), O_RDWR | O_CREAT | O_EXCL, 0600);
  return fd < 0 ? FileHandle() : FileHandle::adopt(fd);
}

void JobFolder::remove() {
  if (!isMade()) return;
  impl_->folder = detail::SafeFolder();
  impl_->run.removeTree(impl_->name);
  impl_->run = detail::SafeFolder();
}

}  // namespace platform
