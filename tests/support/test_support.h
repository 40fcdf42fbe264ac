#pragma once
// Test support for disk work: images, partitions, file systems and virtual
// sticks made with the field's own tools, and guards that take down what a
// test set up, also when it fails. Link vostrel_testsupport.
//
//   TempDir dir;                                  // /tmp/vostrel-test-XXXXXX, removed at the end
//   std::string img = dir.file("stick.img");
//   ASSERT_TRUE(makeSparseImage(img, 64 * kMiB));
//   ASSERT_TRUE(partitionImage(img, "label: dos\nstart=2048, type=7\n"));   // an sfdisk script
//   ASSERT_TRUE(formatRegion(img, kMiB, 63 * kMiB, FileSystem::Ntfs, "DATA"));
//   VirtualStick stick(img);                      // attachVirtualStick; detached at the end
//   ASSERT_GE(stick.number(), 0) << stick.error();
//   ToolResult r = runTool("blkid", {"-p", "-O", "1048576", img});   // output captured
//
// LoopGuard attaches an offset loop device (cleared by the kernel even if the
// test process dies); MountGuard unmounts a mount point; ProcessGuard kills a
// process. The ctest fixture "vostrel_disk_cleanup" (vostrel_add_disk_tests)
// removes what a crashed test process left.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_injection.h"
#include "platform/virtual_stick.h"

namespace testsupport {

// A fault of the layer armed for the guard's scope, and off again when it
// goes, whatever the test's assertions did meanwhile. With `passes` the fault
// strikes once, after that many calls went through (platform::setFaultOnce).
class FaultGuard {
 public:
  explicit FaultGuard(platform::Fault fault) : fault_(fault) { platform::setFault(fault, true); }
  FaultGuard(platform::Fault fault, int passes) : fault_(fault) { platform::setFaultOnce(fault, passes); }
  ~FaultGuard() { platform::setFault(fault_, false); }
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;

 private:
  platform::Fault fault_;
};

constexpr uint64_t kMiB = 1048576;

struct ToolResult {
  int exitCode = -1;   // -1 when the program could not be started
  std::string output;  // standard output and error together
};

// Runs program (a name looked up on PATH and in the sbin folders, or a path)
// with args and optional standard input; never through a shell.
ToolResult runTool(const std::string& program, const std::vector<std::string>& args,
                   const std::string& input = std::string());

// Environment variables set or unset while it lives; each gets back the
// value it had before the first change.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

 private:
  void remember(const std::string& name);
  struct Saved {
    std::string name;
    std::string value;
    bool had;
  };
  std::vector<Saved> saved_;
};

// Programs of the test's own, found on PATH before any other while it lives,
// by this process and the programs it starts. PATH is as it was when it goes,
// also when a failed assertion ended the test early.
class FakeTools {
 public:
  enum Search {
    First,  // the folder, then the PATH there was
    Alone,  // the folder only: every program that is not in it is missing
  };
  // dir: a folder of the test's own for the programs, made when missing.
  explicit FakeTools(const std::string& dir, Search search = First);
  // A shell script `name` that runs `body`; false when it could not be made.
  bool add(const std::string& name, const std::string& body);
  // True while PATH leads here and every program asked for was made.
  bool ok() const { return ok_; }
  std::string program(const std::string& name) const { return dir_ + "/" + name; }
  // Where `name` was found before the folder came first: the real program.
  std::string original(const std::string& name) const;

 private:
  std::string dir_;
  std::string pathBefore_;
  bool ok_ = false;
  ScopedEnvironment environment_;
};

// A 7-Zip that fails first on PATH while it lives: it lists archives with the
// real one (a make lists its ISO before the first write) and fails to unpack,
// printing kFailingSevenZipWords below a line of its own and exiting with 2.
constexpr char kFailingSevenZipWords[] = "ERROR: Can not open the file as archive";
class FailingSevenZip : public FakeTools {
 public:
  // dir: a folder of the test's own for the program.
  explicit FailingSevenZip(const std::string& dir);
  using FakeTools::program;
  std::string program() const { return program("7z"); }
};

// Names the rows of a table test (INSTANTIATE_TEST_SUITE_P's last argument)
// after their `what`: letters and digits kept, every other byte made '_'.
struct RowName {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return testName(info.param.what);
  }
  static std::string testName(const std::string& what);
};

// Points TMPDIR (where a make extracts its ISO, "Morvask/Win10.iso") at a
// folder of the test's own while it lives, so makes running side by side in
// other test processes never share that file.
class PrivateTempDir {
 public:
  explicit PrivateTempDir(const std::string& dir);

 private:
  ScopedEnvironment environment_;
};

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool makeSparseImage(const std::string& path, uint64_t bytes);
// N bytes of the image from OFFSET; empty when they cannot be read.
std::vector<uint8_t> imageBytes(const std::string& imagePath, uint64_t offset, size_t n);
// N bytes of the image from OFFSET set to VALUE, synced; false when not.
bool fillImage(const std::string& imagePath, uint64_t offset, size_t n, uint8_t value);

// sfdisk script on standard input; the image is not re-read by any kernel.
bool partitionImage(const std::string& imagePath, const std::string& sfdiskScript);

enum class FileSystem { Ntfs, Fat32, Exfat };

// Formats bytes [offset, offset + size) of the image through an offset loop
// device, with the partition's start written where the file system keeps it.
bool formatRegion(const std::string& imagePath, uint64_t offset, uint64_t size, FileSystem fs,
                  const std::string& label = std::string());

// blkid's view of the region (TYPE, LABEL, ...), "" when it has none.
std::string blkidValue(const std::string& imagePath, uint64_t offset, const std::string& tag);

class LoopGuard {
 public:
  LoopGuard(const std::string& backing, uint64_t offset = 0, uint64_t size = 0,
            bool readOnly = false);
  ~LoopGuard();
  LoopGuard(const LoopGuard&) = delete;
  LoopGuard& operator=(const LoopGuard&) = delete;
  bool ok() const;
  const std::string& path() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class MountGuard {
 public:
  explicit MountGuard(std::string mountPoint) : mountPoint_(std::move(mountPoint)) {}
  ~MountGuard();
  MountGuard(const MountGuard&) = delete;
  MountGuard& operator=(const MountGuard&) = delete;
  const std::string& path() const { return mountPoint_; }

 private:
  std::string mountPoint_;
};

// Mounts an NTFS region read-only with ntfs-3g at mountPoint (an empty
// directory), for checking files with an independent reader.
bool mountNtfsReadOnly(const std::string& device, const std::string& mountPoint);

class ProcessGuard {
 public:
  explicit ProcessGuard(pid_t pid = -1) : pid_(pid) {}
  ~ProcessGuard();
  ProcessGuard(const ProcessGuard&) = delete;
  ProcessGuard& operator=(const ProcessGuard&) = delete;
  void reset(pid_t pid) { pid_ = pid; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

class VirtualStick {
 public:
  explicit VirtualStick(const std::string& imagePath,
                        const platform::StickIdentity& shownAs = platform::StickIdentity());
  ~VirtualStick();
  VirtualStick(const VirtualStick&) = delete;
  VirtualStick& operator=(const VirtualStick&) = delete;
  int number() const { return number_; }
  const std::string& error() const { return error_; }

 private:
  int number_ = -1;
  std::string error_;
};

// Loop devices backed by files under dir and FUSE mounts under dir (what a
// test must not leave behind).
std::vector<std::string> loopDevicesBackedUnder(const std::string& dir);
std::vector<std::string> mountsUnder(const std::string& dir);

}  // namespace testsupport
