// Files of a FAT volume through a staging folder: what is written under the
// letter lands in the folder and is copied in with mtools when the route is
// finished (faster than a FUSE mount, and it keeps FSInfo valid). Files that
// are only on the volume are looked at, fetched and deleted with mtools.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "platform/error.h"
#include "platform/files.h"
#include "platform/linux/disks/loop_device.h"
#include "platform/linux/routes/routes.h"
#include "platform/linux/tools/fs_tools.h"
#include "platform/process.h"

namespace platform {
namespace detail {

namespace {

constexpr int kToolTimeoutMs = -1;  // copying in a large tree takes what it takes

// What mattrib's and mdir's non-zero exits answer when the route only looks
// whether a path is there, or is a folder: on a new stick nothing is.
constexpr char kNotThere[] = "not found on the volume, as expected before it is written (an answer, not a failure)";
constexpr char kNotAFolder[] = "a file, not a folder (an answer, not a failure)";

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
  ::remove(path);
  return 0;
}

void removeTree(const std::string& dir) { nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

// "  A  SHR     ::/name" -> attribute bits; letters stand before the path.
uint32_t parseMattrib(const std::string& output) {
  size_t path = output.find("::/");
  if (path == std::string::npos) return 0;
  size_t lineStart = output.rfind('\n', path);
  lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
  uint32_t a = 0;
  for (size_t i = lineStart; i < path; ++i) switch (output[i]) {
      case 'A': a |= kAttrArchive; break;
      case 'S': a |= kAttrSystem; break;
      case 'H': a |= kAttrHidden; break;
      case 'R': a |= kAttrReadOnly; break;
      default: break;
    }
  return a;
}

// "+r" or "-r" for mattrib.
std::string flag(uint32_t attributes, uint32_t bit, char letter) {
  return std::string(1, attributes & bit ? '+' : '-') + letter;
}

std::string parentOf(const std::string& rel) {
  size_t cut = rel.rfind('/');
  return cut == std::string::npos ? std::string() : rel.substr(0, cut);
}

class FatRoute : public Route {
 public:
  FatRoute(std::string device, std::string dir) : device_(std::move(device)), dir_(std::move(dir)) {}
  ~FatRoute() override { finish(); }

  const std::string& root() const override { return dir_; }

  bool finish() override {
    if (finished_) return true;
    finished_ = true;
    bool ok = true;
    std::vector<std::string> args{"-i", device_, "-s", "-D", "o"};
    size_t fixed = args.size();
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") args.push_back(dir_ + "/" + name);
      }
      closedir(d);
    }
    if (args.size() > fixed) {
      args.push_back("::/");
      ProcessResult r = runProgram(toolPath("mcopy"), args, kToolTimeoutMs);
      if (r.exitCode != 0) {
        ok = false;
        setLastError("copy files onto " + device_ + " with mcopy: " + r.output);
      }
    }
    for (const auto& p : pending_) {
      uint32_t a = p.second;
      std::vector<std::string> margs{"-i", device_,
                                     flag(a, kAttrReadOnly, 'r'), flag(a, kAttrHidden, 'h'),
                                     flag(a, kAttrSystem, 's'), flag(a, kAttrArchive, 'a'),
                                     "::/" + p.first};
      ProcessResult r = runProgram(toolPath("mattrib"), margs, kToolTimeoutMs);
      if (r.exitCode != 0 && ok) {
        ok = false;
        setLastError("set attributes of " + p.first + " on " + device_ + ": " + r.output);
      }
    }
    pending_.clear();
    removeTree(dir_);
    // The tools leave their writes in the device's cache; a real stick has
    // them once here, instead of a sync after every file.
    detail::flushWrites(device_);
    return ok;
  }

  void abandon() override {
    finished_ = true;
    pending_.clear();
    removeTree(dir_);
  }

  bool exists(const std::string& rel) override {
    if (rel.empty() || staged(rel)) return true;
    uint32_t a;
    bool dir;
    return onVolume(rel, a, dir);
  }

  uint32_t attributes(const std::string& rel) override {
    struct stat st {};
    bool isStaged = stat(full(rel).c_str(), &st) == 0;
    bool isDir = isStaged && S_ISDIR(st.st_mode);
    uint32_t a = 0;
    auto p = pending_.find(rel);
    if (p != pending_.end()) {
      uint32_t onDisk = 0;
      if (!isStaged) onVolume(rel, onDisk, isDir);
      a = p->second;
    } else if (isStaged) {
      a = isDir ? 0u : static_cast<uint32_t>(kAttrArchive);
    } else if (rel.empty()) {
      isDir = true;
    } else if (!onVolume(rel, a, isDir)) {
      setLastError("attributes of " + rel + ": not found on " + device_);
      return kInvalidFileAttributes;
    }
    if (isDir) a |= kAttrDirectory;
    return a ? a : kAttrNormal;
  }

  bool setAttributes(const std::string& rel, uint32_t attributes) override {
    if (!exists(rel) || rel.empty()) {
      setLastError("set attributes of " + rel + ": not found on " + device_);
      return false;
    }
    pending_[rel] = attributes & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive);
    return true;
  }

  bool remove(const std::string& rel) override {
    uint32_t a = attributes(rel);
    if (a == kInvalidFileAttributes) return false;
    if (a & kAttrReadOnly) {
      setLastError("delete " + rel + ": the file is read-only");
      return false;
    }
    if (staged(rel)) ::remove(full(rel).c_str());
    uint32_t va;
    bool dir;
    if (onVolume(rel, va, dir)) {
      ProcessResult r = runProgram(toolPath("mdel"), {"-i", device_, "::/" + rel}, kToolTimeoutMs);
      if (r.exitCode != 0) {
        setLastError("delete " + rel + " on " + device_ + ": " + r.output);
        return false;
      }
    }
    pending_.erase(rel);
    return true;
  }

  bool fetch(const std::string& rel) override {
    if (staged(rel)) return true;
    uint32_t a;
    bool dir;
    if (!onVolume(rel, a, dir) || dir) {
      setLastError(rel + ": no such file on " + device_);
      return false;
    }
    if (!prepareParents(rel)) return false;
    ProcessResult r = runProgram(toolPath("mcopy"), {"-n", "-i", device_, "::/" + rel, full(rel)},
                                 kToolTimeoutMs);
    if (r.exitCode != 0 || !staged(rel)) {
      setLastError("fetch " + rel + " from " + device_ + ": " + r.output);
      return false;
    }
    // mcopy puts the file back as archive only; keep what it had.
    pending_.emplace(rel, a);
    return true;
  }

  bool prepareParents(const std::string& rel) override {
    std::string parent = parentOf(rel);
    if (parent.empty() || staged(parent)) return true;
    uint32_t a;
    bool dir;
    if (!onVolume(parent, a, dir) || !dir) {
      setLastError(parent + ": no such folder on " + device_);
      return false;
    }
    if (!prepareParents(parent)) return false;
    return mkdir(full(parent).c_str(), 0755) == 0 || errno == EEXIST;
  }

 private:
  std::string full(const std::string& rel) const { return rel.empty() ? dir_ : dir_ + "/" + rel; }

  bool staged(const std::string& rel) const {
    struct stat st {};
    return lstat(full(rel).c_str(), &st) == 0;
  }

  bool onVolume(const std::string& rel, uint32_t& attributes, bool& isDir) {
    ProcessResult r = runProgram(toolPath("mattrib"), {"-i", device_, "::/" + rel}, kToolTimeoutMs,
                                 kNotThere);
    if (r.exitCode != 0) return false;
    attributes = parseMattrib(r.output);
    ProcessResult d = runProgram(toolPath("mdir"), {"-b", "-i", device_, "::/" + rel + "/."},
                                 kToolTimeoutMs, kNotAFolder);
    isDir = d.exitCode == 0;
    return true;
  }

  std::string device_;
  std::string dir_;
  std::map<std::string, uint32_t> pending_;  // attributes to set after copying in
  bool finished_ = false;
};

}  // namespace

std::shared_ptr<Route> openFatRoute(const std::string& device, const std::string& dir) {
  return std::make_shared<FatRoute>(device, dir);
}

}  // namespace detail
}  // namespace platform

namespace platform {
namespace detail {

bool fatSetLabel(const std::string& device, const std::string& label) {
  // mtools converts the label to the volume's code page, as Windows converts
  // it to the OEM code page. Windows keeps FAT labels in capitals; mlabel
  // capitalises only the root directory's copy, and a boot sector copy that
  // differs from it is a fault fsck.fat reports.
  std::string upper = label;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  ProcessResult r = runProgram(toolPath("mlabel"), {"-i", device, "::" + upper}, -1);
  if (r.exitCode != 0) {
    setLastError("mlabel " + device + ": " + r.output);
    return false;
  }
  return true;
}

}  // namespace detail
}  // namespace platform
