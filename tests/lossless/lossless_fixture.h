#pragma once
// Sticks for the lossless tests: NTFS volumes filled with known files through
// ntfs-3g, the shared 8 GiB stick (built once, then copied sparsely), the
// stick's table read back with sfdisk, and whole makes through the maker.
#include <cstdint>
#include <string>
#include <vector>

#include "maker/job_state.h"

namespace losslesstest {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kGiB = 1024 * kMiB;

// One file of a filled volume. Its content follows from seed; a sparse file
// holds 1 MiB of data every `stride` bytes and holes in between.
struct FileSpec {
  std::string path;  // relative to the volume's root, '/' separated
  uint64_t size = 0;
  uint32_t seed = 0;
  uint64_t stride = 0;  // 0: dense
};

// A few thousand files in nested folders, from empty to hundreds of MiB.
std::vector<FileSpec> mixedFiles();
// A handful of small files.
std::vector<FileSpec> fewFiles(uint32_t seed);

// Writes the files below root (a mounted volume).
std::string writeFiles(const std::string& root, const std::vector<FileSpec>& files);
// "" when every file below root is there with its content, else what differs.
std::string compareFiles(const std::string& root, const std::vector<FileSpec>& files);

struct Partition {
  uint64_t start = 0;   // bytes
  uint64_t length = 0;  // bytes
  unsigned type = 0;
};
// The partitions of the image's table as sfdisk reads it.
std::vector<Partition> readTable(const std::string& imagePath);
std::string sfdiskDump(const std::string& imagePath);

// An image of diskSize bytes with one NTFS partition (type 7) at start of
// length bytes, holding files; "" or what went wrong.
std::string makeNtfsStick(const std::string& imagePath, uint64_t diskSize, uint64_t start,
                          uint64_t length, const std::vector<FileSpec>& files);

// Grows the NTFS volume at the start of [start, start + length) to fill it.
std::string growNtfs(const std::string& imagePath, uint64_t start, uint64_t length);

// Writes more files onto the NTFS partition at [start, start + length).
std::string addFiles(const std::string& imagePath, uint64_t start, uint64_t length,
                     const std::vector<FileSpec>& files);
// Mounts the NTFS region read-only and compares the files ("" when equal).
std::string checkFiles(const std::string& imagePath, uint64_t start, uint64_t length,
                       const std::vector<FileSpec>& files);
// Writes one file below the root of the NTFS region until the volume is full;
// its size, 0 when nothing could be written.
uint64_t fillVolume(const std::string& imagePath, uint64_t start, uint64_t length,
                    const std::string& relPath, uint32_t seed);
// ntfscluster's word on the volume's last cluster: true when a file holds it.
bool lastClusterInUse(const std::string& imagePath, uint64_t start, uint64_t length,
                      std::string* output);
// ntfsfix -n on the region: its exit code and output.
int ntfsfixCheck(const std::string& imagePath, uint64_t start, uint64_t length, std::string* output);

// The shared stick: 8 GiB, one NTFS partition from 1 MiB to the end holding
// mixedFiles() in its first 6 GiB. Built on first use (one builder at a time
// across processes) and kept under the build tree; copy it before writing.
std::string populatedStick();
bool copySparse(const std::string& from, const std::string& to);

// A digest of a sparse image: where its data extents lie and what they hold
// (holes read as zeros are not hashed, so an 8 GiB stick costs its data only).
std::string imageDigest(const std::string& path);

struct MakeRun {
  JobState state = JobState::Running;  // last poll
  int code = 0;    // result code
  std::vector<int> percents;  // every value published, repeats folded
};
// A lossless make of disk through BootStickMaker, as the window starts and
// polls it, with the letter of the stick's first volume for the decoration.
MakeRun runLosslessMake(int disk, const std::string& package);
// The worker procedure alone, as BootStickMaker runs it for a lossless make
// (which leaves the user's volume undressed).
MakeRun runLosslessWorker(int disk, const std::string& package);
MakeRun runStandardMake(int disk, const std::string& package);

// The demo package and the lines its boot members print.
std::string demoPackage();
std::string demoWork();
constexpr char kBiosLine[] = "Vostrel demo: BIOS boot member reached";
constexpr char kUefiLine[] = "Vostrel demo: UEFI boot program reached";
// qemu_boot.sh with bios or uefi; "" when the line appeared, else the log.
std::string bootLine(const std::string& imagePath, const std::string& firmware,
                     const std::string& expect);

}  // namespace losslesstest
