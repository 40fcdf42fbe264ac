// writeBootArea laying a package of one large member behind the data
// partition of a virtual stick, against dd writing the same bytes from the
// same file to the same loop device: once with the writer's own transfer
// shape (bs=32K, oflag=direct,sync) and once with bs=4M. Prints the best of
// each and both ratios. On a virtual stick the writer's write-through handle
// does not force the image file to the host's disk after each transfer (the
// layer pushes it once on close), while dd's sync does: the 32K figure is the
// cost of per-transfer syncing, the 4M figure the one to hold the writer to.
//
// With "real" the virtual stick is in the layer's real-disk mode (its flush
// reaches the image's own disk) and the writer is held to what a real stick
// pays at the least: dd bs=4M oflag=direct of the same bytes plus one sync.
//
// usage: bench_bootarea [SIZE_MIB] [ROUNDS] [real]
#include <algorithm>
#include <cstdio>
#include <string>

#include "bench/bench_util.h"
#include "disk/disk_drive.h"
#include "disk/package_reader.h"
#include "platform/error.h"
#include "platform/virtual_stick.h"
#include "tests/support/test_support.h"

namespace {

using bench::Clock;
using bench::since;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kDataEnd = kMiB;  // the member lands at 1 MiB

double layBootArea(const std::string& image, const std::string& package, uint64_t room) {
  testsupport::VirtualStick stick(image);
  DiskDrive d;
  if (stick.number() < 0 || !d.probe(stick.number(), true)) {
    std::fprintf(stderr, "bench_bootarea: no virtual stick: %s\n", stick.error().c_str());
    return -1;
  }
  const Clock::time_point start = Clock::now();
  PackageReader reader;
  LayoutPlan plan;  // the image lists no partition
  plan.bootAreaStart = kDataEnd;
  plan.bootAreaRoom = room;
  if (!reader.open(package) || !d.writeBootArea(reader, plan)) {
    std::fprintf(stderr, "bench_bootarea: writeBootArea: %s\n", platform::lastError().c_str());
    return -1;
  }
  return since(start);
}

double ddCopy(const std::string& image, const std::string& member, uint64_t bytes,
              const std::string& blockSize, uint64_t blockBytes) {
  testsupport::LoopGuard loop(image);
  if (!loop.ok()) return -1;
  const Clock::time_point start = Clock::now();
  testsupport::ToolResult r = testsupport::runTool(
      "dd", {"if=" + member, "of=" + loop.path(), "bs=" + blockSize,
             "count=" + std::to_string(bytes / blockBytes), "seek=" + std::to_string(kDataEnd),
             "oflag=direct,sync,seek_bytes", "status=none"});
  const double t = since(start);
  if (r.exitCode != 0) {
    std::fprintf(stderr, "bench_bootarea: dd: %s\n", r.output.c_str());
    return -1;
  }
  return t;
}

// dd bs=4M oflag=direct and one sync at the end: the floor in real-disk mode.
double ddFlushedOnce(const std::string& image, const std::string& member, uint64_t bytes) {
  testsupport::LoopGuard loop(image);
  if (!loop.ok()) return -1;
  const Clock::time_point start = Clock::now();
  testsupport::ToolResult r = testsupport::runTool(
      "dd", {"if=" + member, "of=" + loop.path(), "bs=4M", "count=" + std::to_string(bytes / (4 * kMiB)),
             "seek=" + std::to_string(kDataEnd), "oflag=direct,seek_bytes", "status=none"});
  testsupport::runTool("sync", {loop.path()});
  const double t = since(start);
  if (r.exitCode != 0) {
    std::fprintf(stderr, "bench_bootarea: dd: %s\n", r.output.c_str());
    return -1;
  }
  return t;
}

int realDiskRounds(const std::string& image, const std::string& member, const std::string& package,
                   uint64_t bytes, uint64_t room, int rounds) {
  platform::setVirtualSticksAsRealDisks(true);
  double ours = 1e30, dd = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const double a = layBootArea(image, package, room);
    const double b = ddFlushedOnce(image, member, bytes);
    if (a < 0 || b < 0) return 1;
    std::printf("round %d: writeBootArea %.2f s, dd bs=4M oflag=direct + sync %.2f s\n", round + 1, a, b);
    ours = std::min(ours, a);
    dd = std::min(dd, b);
  }
  platform::setVirtualSticksAsRealDisks(false);
  std::printf("%llu MiB into the boot area in real-disk mode, best of %d:\n"
              "  writeBootArea     %.2f s\n  dd + sync         %.2f s   ratio %.2f\n",
              static_cast<unsigned long long>(bytes / kMiB), rounds, ours, dd, ours / dd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t sizeMib = argc > 1 ? std::stoull(argv[1]) : 512;
  const int rounds = argc > 2 ? std::max(1, std::stoi(argv[2])) : 3;
  const uint64_t bytes = sizeMib * kMiB;
  const uint64_t room = bytes + 64 * kMiB;

  testsupport::TempDir dir;
  const std::string member = dir.file("member.bin"), package = dir.file("ZQV"),
                    image = dir.file("stick.img");
  if (!bench::writeRandom(member, bytes) ||
      !testsupport::makeSparseImage(image, kDataEnd + room + kMiB)) {
    std::fprintf(stderr, "bench_bootarea: cannot write the files under %s\n", dir.path().c_str());
    return 1;
  }
  testsupport::ToolResult pack = testsupport::runTool(
      VOSTREL_PACK_TOOL, {"create", package, "--extended", "big.bin=" + member});
  if (pack.exitCode != 0) {
    std::fprintf(stderr, "bench_bootarea: vostrel-pack: %s\n", pack.output.c_str());
    return 1;
  }

  if (argc > 3 && std::string(argv[3]) == "real")
    return realDiskRounds(image, member, package, bytes, room, rounds);

  double ours = 1e30, dd32 = 1e30, dd4m = 1e30;
  for (int round = 0; round < rounds; ++round) {
    const double a = layBootArea(image, package, room);
    const double b = ddCopy(image, member, bytes, "32K", 32 * 1024);
    const double c = ddCopy(image, member, bytes, "4M", 4 * kMiB);
    if (a < 0 || b < 0 || c < 0) return 1;
    std::printf("round %d: writeBootArea %.2f s, dd bs=32K %.2f s, dd bs=4M %.2f s\n", round + 1,
                a, b, c);
    ours = std::min(ours, a);
    dd32 = std::min(dd32, b);
    dd4m = std::min(dd4m, c);
  }
  std::printf("%llu MiB into the boot area, best of %d (dd with oflag=direct,sync):\n",
              static_cast<unsigned long long>(sizeMib), rounds);
  std::printf("  writeBootArea     %.2f s\n  dd bs=32K         %.2f s   ratio %.2f\n"
              "  dd bs=4M          %.2f s   ratio %.2f\n",
              ours, dd32, ours / dd32, dd4m, ours / dd4m);
  std::printf("  (the writer's handle on a virtual stick is pushed to the image once, on close)\n");
  return 0;
}
