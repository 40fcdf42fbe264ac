#pragma once
// Small helpers shared by the disk tests: raw sectors of an image, sfdisk's
// view of it, and an image with a virtual stick attached.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "disk/partition_entry.h"
#include "platform/error.h"
#include "platform/volume.h"
#include "platform/linux/session/exit_cleanup.h"
#include "tests/support/test_support.h"

namespace disktest {

using testsupport::kMiB;

inline void writeBytes(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::string& path, uint64_t offset, size_t n) {
  std::vector<uint8_t> out(n);
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(n));
  return out;
}

// One 16-byte MBR record at index of the table in sector (LBA figures only).
inline void putRecord(std::vector<uint8_t>& sector, int index, uint8_t type, uint32_t start,
                      uint32_t count) {
  uint8_t* p = sector.data() + 446 + 16 * index;
  p[4] = type;
  for (int i = 0; i < 4; ++i) {
    p[8 + i] = static_cast<uint8_t>(start >> (8 * i));
    p[12 + i] = static_cast<uint8_t>(count >> (8 * i));
  }
  sector[510] = 0x55;
  sector[511] = 0xAA;
}

// "start=2048, size=40960, type=7" lines of sfdisk --dump, without the header.
inline std::vector<std::string> sfdiskPartitions(const std::string& image) {
  testsupport::ToolResult r = testsupport::runTool("sfdisk", {"--dump", image});
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < r.output.size()) {
    size_t end = r.output.find('\n', pos);
    if (end == std::string::npos) end = r.output.size();
    std::string line = r.output.substr(pos, end - pos);
    size_t colon = line.find(" : ");
    if (colon != std::string::npos) lines.push_back(line.substr(colon + 3));
    pos = end + 1;
  }
  return lines;
}

// The drive letter the system has for a partition's volume; 0 when none.
inline char letterOf(const PartitionEntry& e) {
  if (e.volumePath.empty()) return 0;
  const std::string mount = platform::volumeMountPath(e.volumePath + "\\");
  return mount.size() >= 2 && mount[1] == ':' ? mount[0] : 0;
}

// An image in its own temporary folder.
struct Image {
  testsupport::TempDir dir;
  std::string path;
  explicit Image(uint64_t bytes, const std::string& name = "stick.img") : path(dir.file(name)) {
    EXPECT_TRUE(testsupport::makeSparseImage(path, bytes));
  }
  void partition(const std::string& script) const {
    ASSERT_TRUE(testsupport::partitionImage(path, script)) << platform::lastError();
  }
  void format(uint64_t startSector, uint64_t sectors, testsupport::FileSystem fs,
              const std::string& label = std::string()) const {
    ASSERT_TRUE(testsupport::formatRegion(path, startSector * 512, sectors * 512, fs, label))
        << platform::lastError();
  }
};

// What the layer must never leave behind once the sticks of a test are gone.
inline void expectNothingLeft(const std::string& testDir) {
  EXPECT_TRUE(testsupport::loopDevicesBackedUnder(testDir).empty());
  EXPECT_TRUE(testsupport::mountsUnder(platform::detail::runDirectoryOf(getpid())).empty());
}

}  // namespace disktest
