// The engine's disk steps on a virtual stick, the same on every platform:
// a two-partition table, a FAT32 format of partition 2, and the boot area
// with a package between the partitions. Images made by two builds of the
// engine must come out byte for byte the same.
//   engine_steps IMAGE PACKAGE
#include <cstdio>
#include <string>
#include <vector>

#include "disk/disk_drive.h"
#include "disk/package_reader.h"
#include "platform/console.h"
#include "platform/error.h"
#include "platform/virtual_stick.h"

namespace {

constexpr int64_t kMiB = 1048576;
constexpr uint32_t kSignature = 0x5654534B;  // fixed: the drawn one differs per run
constexpr int64_t kDataEnd = 300 * kMiB;
constexpr int64_t kUefiSize = 400 * kMiB;

int fail(const char* step) {
  std::fprintf(stderr, "engine_steps: %s: %s\n", step, platform::lastError().c_str());
  return 1;
}

int run(const std::vector<std::string>& argv) {
  if (argv.size() != 3) {
    std::fprintf(stderr, "usage: engine_steps IMAGE PACKAGE\n");
    return 2;
  }
  const int number = platform::attachVirtualStick(argv[1]);
  if (number < 0) return fail("attach");
  DiskDrive disk;
  if (!disk.probe(number, true) || disk.diskSize() < static_cast<uint64_t>(kDataEnd + kUefiSize))
    return fail("probe");
  disk.setMbrSignature(kSignature);

  LayoutPlan plan;
  plan.table.resize(2);
  plan.table[0].slot = 1;
  plan.table[0].type = 0x07;
  plan.table[0].start = static_cast<uint64_t>(kMiB);
  plan.table[0].length = static_cast<uint64_t>(kDataEnd - kMiB);
  plan.table[1].slot = 2;
  plan.table[1].type = 0x1B;
  plan.table[1].start = static_cast<uint64_t>(static_cast<int64_t>(disk.diskSize()) / kMiB * kMiB - kUefiSize);
  plan.table[1].length = static_cast<uint64_t>(kUefiSize);
  plan.bootAreaStart = static_cast<uint64_t>(kDataEnd);
  plan.bootAreaRoom = plan.table[1].start - plan.bootAreaStart;
  if (!disk.writeLayout(plan, true)) return fail("table");
  if (!disk.probe(number, true)) return fail("probe after the table");
  if (!disk.formatPartitionFat32(2, true)) return fail("FAT32 format");
  PackageReader package;
  if (!package.open(argv[2])) return fail("package");
  if (!disk.writeBootArea(package, plan)) return fail("boot area");
  platform::detachVirtualStick(number);
  std::printf("disk %d made\n", number);
  return 0;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) { return run(platform::utf8Arguments(argc, argv)); }
#else
int main(int argc, char** argv) { return run(std::vector<std::string>(argv, argv + argc)); }
#endif
