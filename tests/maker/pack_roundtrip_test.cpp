// vostrel-pack builds a package from files; the reader lists and extracts every
// member byte for byte, and the bytes on file are checked against the format.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "disk/package_reader.h"
#include "platform/error.h"
#include "platform/process.h"
#include "tests/maker/test_files.h"

namespace {

using testfiles::TempDir;
using testfiles::randomBytes;
using testfiles::readFile;
using testfiles::writeFile;

uint32_t le16(const std::vector<uint8_t>& v, size_t at) { return v[at] | (v[at + 1] << 8); }
uint32_t le32(const std::vector<uint8_t>& v, size_t at) {
  return le16(v, at) | (le16(v, at + 2) << 16);
}

platform::ProcessResult pack(const std::vector<std::string>& args) {
  return platform::runProgram(VOSTREL_PACK, args, 60000);
}

struct MemberPlan {
  std::string name;
  size_t size;
  std::vector<std::string> options;
  uint8_t flags;
  uint32_t value;
};

TEST(VostrelPack, RoundTripThroughTheReader) {
  TempDir dir;
  std::vector<MemberPlan> plans = {
      {"demo/core.img", 300000, {"--boot"}, 0x02, 0},
      {"ravu.iso", 1048576 * 2 + 3, {"--extended", "--value", "0x1234"}, 0x01, 0x1234},
      {"big-boot.img", 600 * 1024, {"--boot"}, 0x02, 0},  // too big for the primary area
      {"ext-boot.img", 1000, {"--boot", "--extended"}, 0x03, 0},
      {"a.txt", 1, {"--value", "4294967295"}, 0, 4294967295u},
      {"sector.bin", 512, {}, 0, 0},
  };
  // Enough long names that the directory takes several sectors.
  for (int i = 0; i < 12; ++i)
    plans.push_back({"files/member-" + std::to_string(i) + "-" + std::string(60, 'x') + ".bin",
                     static_cast<size_t>(511 + i), {"--value", std::to_string(i)}, 0,
                     static_cast<uint32_t>(i)});

  std::vector<std::string> args = {"create", dir / "ZQV"};
  for (size_t i = 0; i < plans.size(); ++i) {
    writeFile(dir / ("src" + std::to_string(i)), randomBytes(plans[i].size, static_cast<uint32_t>(i)));
    args.insert(args.end(), plans[i].options.begin(), plans[i].options.end());
    args.push_back(plans[i].name + "=" + (dir / ("src" + std::to_string(i))));
  }
  auto r = pack(args);
  ASSERT_EQ(r.exitCode, 0) << r.output;

  // The header and the directory sectors as the format lays them out.
  const std::vector<uint8_t> file = readFile(dir / "ZQV");
  ASSERT_GE(file.size(), 1024u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "FBAR");
  EXPECT_EQ(file[4], 1);
  EXPECT_EQ(file[5], 6);
  size_t streamBytes = 1;
  for (const MemberPlan& s : plans) streamBytes += s.name.size() + 16;
  const uint32_t d = static_cast<uint32_t>((streamBytes + 509) / 510);
  ASSERT_GT(d, 1u);
  EXPECT_EQ(le16(file, 8), d);
  // P: boot records, loader, file table and the small boot member at 510 bytes
  // a sector; E: the rest at 512.
  EXPECT_EQ(le16(file, 10), 68 + d + (300000 + 509) / 510);
  uint32_t extended = 0;
  for (const MemberPlan& s : plans)
    if (s.name != "demo/core.img") extended += static_cast<uint32_t>((s.size + 511) / 512);
  EXPECT_EQ(le32(file, 12), extended);
  for (uint32_t i = 1; i <= d; ++i) EXPECT_EQ(le16(file, i * 512 + 510), i) << "tag of sector " << i;

  // The reader finds every member with its flags and value, at a sector
  // boundary, zero-padded to the next one, and copies it byte for byte.
  PackageReader reader;
  ASSERT_TRUE(reader.open(dir / "ZQV")) << platform::lastError();
  ASSERT_EQ(reader.entryCount(), static_cast<int>(plans.size()));
  uint32_t expectedStart = 1 + d;
  for (size_t i = 0; i < plans.size(); ++i) {
    const PackageEntry& e = reader.entries()[i];
    EXPECT_EQ(e.name, plans[i].name);
    EXPECT_EQ(e.flags, plans[i].flags) << e.name;
    EXPECT_EQ(e.extra, plans[i].value) << e.name;
    EXPECT_EQ(e.startSector, expectedStart) << e.name;
    EXPECT_EQ(e.size, plans[i].size) << e.name;
    const size_t end = size_t{e.startSector} * 512 + e.size;
    for (size_t b = end; b < (end + 511) / 512 * 512; ++b) ASSERT_EQ(file[b], 0) << e.name;
    expectedStart += static_cast<uint32_t>((e.size + 511) / 512);

    const std::string out = dir / ("out/" + e.name);
    EXPECT_EQ(reader.extract(e.name, out), plans[i].size) << e.name;
    EXPECT_TRUE(readFile(out) == randomBytes(plans[i].size, static_cast<uint32_t>(i))) << e.name;
  }
  EXPECT_EQ(file.size(), size_t{expectedStart} * 512);

  // list prints the same directory.
  r = pack({"list", dir / "ZQV"});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  std::istringstream lines(r.output);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line.rfind("# version 1.6", 0), 0u) << line;
  for (const MemberPlan& s : plans) {
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream fields(line);
    std::string start, size, flags, value, name;
    fields >> start >> size >> flags >> value >> name;
    EXPECT_EQ(name, s.name);
    EXPECT_EQ(std::stoull(size), s.size) << s.name;
    EXPECT_EQ(std::stoul(flags, nullptr, 16), s.flags) << s.name;
    EXPECT_EQ(std::stoull(value), s.value) << s.name;
  }
}

TEST(VostrelPack, RefusesWhatCouldNeverBeMadeIntoAStick) {
  TempDir dir;
  writeFile(dir / "f", {1, 2, 3});
  writeFile(dir / "empty", {});
  {
    // A sparse file bigger than the boot area of a made stick.
    std::ofstream big(dir / "big", std::ios::binary);
  }
  std::filesystem::resize_file(dir / "big", 760ull * 1048576);
  const std::string f = dir / "f";
  const struct {
    std::vector<std::string> members;
    const char* reason;
  } cases[] = {
      {{"Ravu.iso=" + f}, "capitals"},
      {{"/ravu.iso=" + f}, "begins with"},
      {{"efi\\boot.efi=" + f}, "backslash"},
      {{std::string(240, 'n') + "=" + f}, "239"},
      {{"a=" + f, "A=" + f}, "capitals"},
      {{"a=" + f, "a=" + f}, "twice"},
      {{"a=" + (dir / "empty")}, "empty"},
      {{"a=" + (dir / "missing")}, "No such file"},
      {{"a=" + (dir / "big")}, "MiB"},
      {{"a=" + f, "--boot"}, "apply to nothing"},
      {{"--value", "x", "a=" + f}, "needs a number"},
      {{"noequals"}, "is not MEMBER=PATH"},
  };
  // So many members that the file table would run from sector 68 past the
  // data partition's start at sector 2048.
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back("m/" + std::to_string(i) + std::string(190, 'x') + "=" + f);
  std::vector<std::vector<std::string>> more = {many};
  for (const auto& members : more) {
    std::vector<std::string> args = {"create", dir / "ZQV"};
    args.insert(args.end(), members.begin(), members.end());
    const auto r = pack(args);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.output.find("where the first partition starts"), std::string::npos) << r.output.substr(0, 300);
    EXPECT_FALSE(std::filesystem::exists(dir / "ZQV"));
  }
  for (const auto& c : cases) {
    std::vector<std::string> args = {"create", dir / "ZQV"};
    args.insert(args.end(), c.members.begin(), c.members.end());
    const auto r = pack(args);
    EXPECT_NE(r.exitCode, 0) << c.reason;
    EXPECT_NE(r.output.find(c.reason), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir / "ZQV")) << c.reason;
    EXPECT_FALSE(std::filesystem::exists(dir / "ZQV.part")) << c.reason;
  }
  // A name of 239 bytes is the longest the boot-area file table takes.
  EXPECT_EQ(pack({"create", dir / "ZQV", std::string(239, 'n') + "=" + f}).exitCode, 0);
}

}  // namespace
