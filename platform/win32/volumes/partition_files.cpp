// A partition's files on Windows: the volume the system mounted on that disk
// and partition, reached by its drive letter.
#include "platform/partition_files.h"

#include "platform/error.h"
#include "platform/system.h"
#include "platform/volume.h"
#include "platform/win32/volumes/partition_letter.h"

namespace platform {

namespace {

// The 20 attempts have 19 pauses of 500 ms between them, 9.5 s in all, besides the time spent
// waiting for the letter.
constexpr int kRootAttempts = 20;
constexpr unsigned kRootRetryMs = 500;

// "a/b\\c" -> "a\\b\\c"; false for a path that climbs out of the root.
bool relativePart(const std::string& path, std::string& rel) {
  rel.clear();
  std::string part;
  auto flush = [&]() -> bool {
    // Refused wherever it stands, so "a/../b" fails although it would stay below the root.
    if (part == "..") return false;
    // Empty parts and "." vanish: "/a//./b" becomes "a\b", and "/" becomes an empty path, the root
    // itself.
    if (!part.empty() && part != ".") rel += (rel.empty() ? "" : "\\") + part;
    part.clear();
    return true;
  };
  for (char c : path) {
    if (c == '\\' || c == '/') {
      if (!flush()) return false;
    } else {
      part += c;
    }
  }
  // The last part has no separator after it and is still to be added or refused.
  return flush();
}

}  // namespace

// An empty root is the mark of "not open"; the two numbers are set together with it.
struct PartitionFiles::Impl {
  int diskNumber = -1;
  int partitionNumber = 0;
  std::string root;  // "E:\"

  std::string where() const {
    return "partition " + std::to_string(partitionNumber) + " of disk " + std::to_string(diskNumber);
  }

  // The full path of a path below the root; empty (lastError set) when it
  // leaves the root or nothing is open.
  std::string full(const std::string& path) const {
    std::string rel;
    if (root.empty()) {
      setLastError("no partition open");
      return std::string();
    }
    if (!relativePart(path, rel)) {
      setLastError("path leaves " + where() + ": " + path);
      return std::string();
    }
    return root + rel;
  }
};

PartitionFiles::PartitionFiles() : impl_(std::make_unique<Impl>()) {}
PartitionFiles::~PartitionFiles() {
  // The result is lost here; call finish() first to learn whether the dismount worked.
  if (isOpen()) finish();
}
PartitionFiles::PartitionFiles(PartitionFiles&&) noexcept = default;
PartitionFiles& PartitionFiles::operator=(PartitionFiles&& other) noexcept {
  if (this != &other) {
    // The partition held so far is dismounted before its state is replaced.
    if (isOpen()) finish();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

// Finds the partition's drive letter and waits until its root can be read. On failure the returned
// object is not open and lastError() tells why.
PartitionFiles PartitionFiles::open(int diskNumber, int partitionNumber) {
  PartitionFiles files;
  const std::string where =
      "partition " + std::to_string(partitionNumber) + " of disk " + std::to_string(diskNumber);
  // A file system written a moment ago answers once the system mounted it.
  for (int attempt = 0; attempt < kRootAttempts; ++attempt) {
    if (attempt > 0) fixedWaitMs(kRootRetryMs);
    const char letter = detail::waitForPartitionLetter(diskNumber, partitionNumber, true);
    if (letter == 0) {
      setLastError(where + " has no volume with a drive letter");
      // No further attempt is made: waitForPartitionLetter has already done the waiting for a
      // letter.
      return files;
    }
    const std::string root = std::string(1, letter) + ":\\";
    if (!fileExists(root)) {
      setLastError(where + " (" + root + ") holds no file system the system reads");
      // The letter is asked for again on the next attempt; after the last one this error stands.
      continue;
    }
    files.impl_->diskNumber = diskNumber;
    files.impl_->partitionNumber = partitionNumber;
    files.impl_->root = root;
    break;
  }
  return files;
}

bool PartitionFiles::isOpen() const { return impl_ && !impl_->root.empty(); }

std::string PartitionFiles::nativeRoot() {
  if (!isOpen()) setLastError("no partition open");
  return isOpen() ? impl_->root : std::string();
}

bool PartitionFiles::exists(const std::string& path) {
  const std::string p = impl_->full(path);
  return !p.empty() && fileExists(p);
}

bool PartitionFiles::createDirectory(const std::string& path) {
  const std::string p = impl_->full(path);
  if (p.empty()) return false;
  // A folder that is already there is an error to the caller, not a success.
  if (fileExists(p)) {
    setLastError("create folder " + path + " on " + impl_->where() + ": it exists");
    return false;
  }
  return platform::createDirectory(p);
}

bool PartitionFiles::writeFile(const std::string& path, const std::string& bytes, FileCreation creation) {
  const std::string p = impl_->full(path);
  if (p.empty()) return false;
  FileHandle file = FileHandle::open(p, creation, true);
  if (!file.isOpen()) return false;
  uint32_t written = 0;
  // A short write is a failure too. The comparison uses the full size, so content too long for the
  // 32-bit count is never reported as written.
  const bool ok = file.write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written) && written == bytes.size();
  file.close();
  // The new message is put together from the old lastError() before replacing it, so the cause
  // stays in the text.
  if (!ok) setLastError("write " + path + " on " + impl_->where() + ": " + lastError());
  return ok;
}

bool PartitionFiles::copyIn(const std::string& hostFile, const std::string& path, bool failIfExists) {
  const std::string p = impl_->full(path);
  return !p.empty() && copyFile(hostFile, p, failIfExists);
}

uint32_t PartitionFiles::attributes(const std::string& path) {
  const std::string p = impl_->full(path);
  // An invalid path gives the same value as a failed query; lastError() holds the reason.
  return p.empty() ? kInvalidFileAttributes : getFileAttributes(p);
}

bool PartitionFiles::setAttributes(const std::string& path, uint32_t attributes) {
  const std::string p = impl_->full(path);
  return !p.empty() && setFileAttributes(p, attributes);
}

bool PartitionFiles::setLabel(const std::string& label) {
  if (!isOpen()) {
    setLastError("no partition open");
    return false;
  }
  return setVolumeLabel(impl_->root, label);
}

// Leaves root set: the object stays open and usable afterwards, and the destructor dismounts once
// more.
bool PartitionFiles::finish() {
  if (!isOpen()) return true;
  // Dismounting writes the volume's cached data out; the system mounts it
  // again on its next use.
  std::string name = detail::volumeOfPartition(impl_->diskNumber, impl_->partitionNumber);
  if (name.empty()) return true;  // gone with its partition: nothing left to write
  // With the backslash at its end, Windows takes a volume's name for its root folder; without it,
  // for the volume itself, which is what a dismount needs.
  if (name.back() == '\\') name.pop_back();
  VolumeHandle volume = VolumeHandle::open(name);
  return volume.isOpen() && volume.dismount();
}

}  // namespace platform
