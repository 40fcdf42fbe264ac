// PackageReader against packages laid out byte by byte here, independently of
// the format code it shares with vostrel-pack.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "disk/package_reader.h"
#include "platform/error.h"
#include "tests/maker/test_files.h"

namespace {

using testfiles::TempDir;
using testfiles::randomBytes;
using testfiles::readFile;
using testfiles::writeFile;

constexpr size_t kSector = 512;
constexpr size_t kPayload = 510;
constexpr uint16_t kJunkTag = 0xA5A5;  // tags must never be read as directory bytes

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// One directory entry as the format stores it: L, flags, start, size, value,
// then the name field of L - 12 bytes.
std::vector<uint8_t> entryBytes(uint8_t l, uint8_t flags, uint32_t start, uint32_t size,
                                uint32_t extra, const std::string& nameField) {
  std::vector<uint8_t> e(std::max<size_t>(size_t{l} + 2, 14), 0);
  e[0] = l;
  e[1] = flags;
  put32(e, 2, start);
  put32(e, 6, size);
  put32(e, 10, extra);
  e.resize(size_t{l} + 2);  // an entry too short for its fields keeps only its first bytes
  for (size_t i = 0; i < nameField.size() && 14 + i < e.size(); ++i) e[14 + i] = nameField[i];
  return e;
}

struct Member {
  std::string name;
  std::vector<uint8_t> data;
  uint8_t flags = 0;
  uint32_t extra = 0;
};

// Header, a directory of dirSectors sectors built from `stream` (tags set to
// junk), and `tail` bytes appended as member data from sector 1 + dirSectors.
std::vector<uint8_t> rawPackage(uint16_t dirSectors, const std::vector<uint8_t>& stream,
                                const std::vector<uint8_t>& tail = {}) {
  std::vector<uint8_t> file((1 + size_t{dirSectors}) * kSector, 0);
  std::memcpy(file.data(), "FBAR", 4);
  file[4] = 1;
  file[5] = 6;
  file[8] = static_cast<uint8_t>(dirSectors);
  file[9] = static_cast<uint8_t>(dirSectors >> 8);
  for (size_t i = 0; i < dirSectors; ++i) {
    uint8_t* sector = file.data() + (1 + i) * kSector;
    for (size_t b = 0; b < kPayload && i * kPayload + b < stream.size(); ++b)
      sector[b] = stream[i * kPayload + b];
    sector[510] = static_cast<uint8_t>(kJunkTag);
    sector[511] = static_cast<uint8_t>(kJunkTag >> 8);
  }
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

// A well-formed package of the members, L = name length + 14 as vostrel-pack writes.
std::vector<uint8_t> package(const std::vector<Member>& members) {
  size_t streamBytes = 1;
  for (const Member& m : members) streamBytes += m.name.size() + 16;
  const uint16_t dirSectors = static_cast<uint16_t>((streamBytes + kPayload - 1) / kPayload);
  std::vector<uint8_t> stream, tail;
  uint32_t sector = 1 + dirSectors;
  for (const Member& m : members) {
    auto e = entryBytes(static_cast<uint8_t>(m.name.size() + 14), m.flags, sector,
                        static_cast<uint32_t>(m.data.size()), m.extra, m.name);
    stream.insert(stream.end(), e.begin(), e.end());
    tail.insert(tail.end(), m.data.begin(), m.data.end());
    tail.resize((tail.size() + kSector - 1) / kSector * kSector, 0);
    sector = static_cast<uint32_t>(1 + dirSectors + tail.size() / kSector);
  }
  return rawPackage(dirSectors, stream, tail);
}

TEST(PackageReader, ReadsEntriesStraddlingSectorBoundaries) {
  TempDir dir;
  std::vector<Member> members;
  // Entries of 216, 246, 116, 255 and 255 bytes: the third crosses from
  // directory sector 1 into sector 2, the fifth from sector 2 into sector 3.
  for (size_t len : {200u, 230u, 100u, 239u, 239u}) {
    Member m;
    m.name = "dir/" + std::string(len - 4, static_cast<char>('a' + members.size()));
    m.data = randomBytes(1000 + 77 * members.size(), static_cast<uint32_t>(len));
    m.flags = static_cast<uint8_t>(members.size());
    m.extra = 0x01020304u * static_cast<uint32_t>(members.size() + 1);
    members.push_back(m);
  }
  writeFile(dir / "ZQV", package(members));

  PackageReader reader;
  ASSERT_TRUE(reader.open(dir / "ZQV")) << platform::lastError();
  ASSERT_EQ(reader.entryCount(), 5);
  for (size_t i = 0; i < members.size(); ++i) {
    const PackageEntry& e = reader.entries()[i];
    EXPECT_EQ(e.name, members[i].name);
    EXPECT_EQ(e.flags, members[i].flags);
    EXPECT_EQ(e.extra, members[i].extra);
    EXPECT_EQ(e.size, members[i].data.size());
    const std::string out = dir / ("out" + std::to_string(i));
    EXPECT_EQ(reader.extract(members[i].name, out), members[i].data.size());
    EXPECT_EQ(readFile(out), members[i].data) << members[i].name;
  }
}

TEST(PackageReader, EndMarkerInTheLastPayloadByteOfASector) {
  // 257 + 252 bytes of entries: the end marker is byte 509, the tag follows.
  TempDir dir;
  auto a = entryBytes(255, 0, 2, 3, 0, "a");
  auto b = entryBytes(250, 0, 2, 3, 0, "b");
  std::vector<uint8_t> stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  ASSERT_EQ(stream.size(), 509u);
  writeFile(dir / "ZQV", rawPackage(1, stream, {'x', 'y', 'z'}));

  PackageReader reader;
  ASSERT_TRUE(reader.open(dir / "ZQV")) << platform::lastError();
  ASSERT_EQ(reader.entryCount(), 2);
  EXPECT_EQ(reader.entries()[1].name, "b");
  EXPECT_EQ(reader.extract("b", dir / "b"), 3u);
}

TEST(PackageReader, EmptyAndShortPackagesOpenWithoutEntries) {
  TempDir dir;
  // Zero directory sectors, with bytes behind the header that must not be read as one.
  writeFile(dir / "nodir", rawPackage(0, {}, std::vector<uint8_t>(1024, 0x20)));
  // A file shorter than its header reads as zero bytes there.
  writeFile(dir / "short", {'F', 'B', 'A', 'R', 1, 6});
  for (const char* name : {"nodir", "short"}) {
    PackageReader reader;
    ASSERT_TRUE(reader.open(dir / name)) << name;
    EXPECT_EQ(reader.entryCount(), 0) << name;
    EXPECT_EQ(reader.extract("ravu.iso", dir / "out"), 0u) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  }
}

TEST(PackageReader, LooksNamesUpWithForwardSlashesAndInLowerCase) {
  TempDir dir;
  std::vector<Member> members = {
      {"ravu.iso", {'i'}},
      {"Boot/Core.IMG", {'c'}},  // capitals in the stored name: never found
      {"efi/boot/bootx64.efi", {'e'}},
      {"dup", {'1'}},
      {"dup", {'2'}},
  };
  writeFile(dir / "ZQV", package(members));
  PackageReader reader;
  ASSERT_TRUE(reader.open(dir / "ZQV"));

  const struct {
    const char* request;
    char content;  // 0: not found
  } cases[] = {
      {"ravu.iso", 'i'},
      {"RAVU.ISO", 'i'},
      {"Ravu.Iso", 'i'},
      {"Boot/Core.IMG", 0},
      {"boot/core.img", 0},
      {"efi\\boot\\bootx64.efi", 'e'},
      {"EFI\\BOOT/BOOTX64.EFI", 'e'},
      {"/ravu.iso", 0},
      {"ravu.iso ", 0},
      {"dup", '1'},  // the first entry of a name wins
  };
  for (const auto& c : cases) {
    const std::string out = dir / "out";
    std::filesystem::remove(out);
    const uint64_t got = reader.extract(c.request, out);
    if (c.content) {
      EXPECT_EQ(got, 1u) << c.request;
      EXPECT_EQ(readFile(out), std::vector<uint8_t>{static_cast<uint8_t>(c.content)}) << c.request;
    } else {
      EXPECT_EQ(got, 0u) << c.request;
      EXPECT_FALSE(std::filesystem::exists(out)) << c.request;
    }
  }
}

TEST(PackageReader, CopiesMembersAroundTheOneMebibyteChunk) {
  TempDir dir;
  const size_t mib = 1048576;
  std::vector<Member> members;
  for (size_t size : {mib, 2 * mib, mib - 1, mib + 1, size_t{1}}) {
    Member m;
    m.name = "m" + std::to_string(size);
    m.data = randomBytes(size, static_cast<uint32_t>(size));
    members.push_back(m);
  }
  writeFile(dir / "ZQV", package(members));
  PackageReader reader;
  ASSERT_TRUE(reader.open(dir / "ZQV"));
  for (const Member& m : members) {
    // An older, longer file at the destination is replaced, not overwritten in part.
    const std::string out = dir / (m.name + ".out");
    writeFile(out, std::vector<uint8_t>(3 * mib, 0xEE));
    EXPECT_EQ(reader.extract(m.name, out), m.data.size()) << m.name;
    EXPECT_TRUE(readFile(out) == m.data) << m.name;
  }
}

TEST(PackageReader, CreatesMissingParentFoldersFirst) {
  TempDir dir;
  writeFile(dir / "ZQV", package({{"ravu.iso", randomBytes(5000, 1)}}));
  PackageReader reader;
  ASSERT_TRUE(reader.open(dir / "ZQV"));
  const std::string out = dir / "Morvask/new/deeper/Win10.iso";
  ASSERT_EQ(reader.extract("ravu.iso", out), 5000u) << platform::lastError();
  EXPECT_EQ(readFile(out), randomBytes(5000, 1));
}

TEST(PackageReader, RefusesMalformedDirectories) {
  const auto cat = [](std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> s;
    for (auto& p : parts) s.insert(s.end(), p.begin(), p.end());
    return s;
  };
  const auto good = entryBytes(15, 0, 2, 4, 0, "ok");
  // Entries that fill a sector's 510 payload bytes to the last byte: no end marker.
  const auto fill = cat({entryBytes(255, 0, 2, 1, 0, "a"), entryBytes(251, 0, 2, 1, 0, "b")});
  const struct {
    const char* what;
    uint16_t dirSectors;
    std::vector<uint8_t> stream;
    const char* reason;
  } cases[] = {
      {"L below 13", 1, cat({good, entryBytes(12, 0, 2, 4, 0, "")}), "below 13"},
      {"L of 1", 1, cat({entryBytes(1, 0, 0, 0, 0, "")}), "below 13"},
      {"entry past the sectors", 1, cat({good, good, entryBytes(250, 0, 2, 4, 0, "long"),
                                         entryBytes(250, 0, 2, 4, 0, "past")}),
       "runs past"},
      {"entry past the second sector", 2,
       cat({fill, entryBytes(250, 0, 2, 4, 0, "c"), entryBytes(250, 0, 2, 4, 0, "d"),
            entryBytes(250, 0, 2, 4, 0, "e")}),
       "runs past"},
      {"no end marker", 1, fill, "end marker"},
      {"name without its zero", 1, cat({entryBytes(14, 0, 2, 4, 0, "ab")}), "terminating zero"},
      {"data past the end", 1, cat({entryBytes(15, 0, 3, 4, 0, "ok")}), "past the end"},
      {"size of 2 GiB", 1, cat({entryBytes(15, 0, 2, 0x80000000u, 0, "ok")}), "2 GiB"},
      {"start at 2 GiB, past the end", 1, cat({entryBytes(15, 0, 0x400000u, 4, 0, "ok")}),
       "past the end"},
  };
  TempDir dir;
  writeFile(dir / "good", rawPackage(1, good, {1, 2, 3, 4}));
  for (const auto& c : cases) {
    writeFile(dir / "bad", rawPackage(c.dirSectors, c.stream, {1, 2, 3, 4}));
    PackageReader reader;
    ASSERT_TRUE(reader.open(dir / "good"));
    platform::setLastError("");
    EXPECT_FALSE(reader.open(dir / "bad")) << c.what;
    EXPECT_NE(platform::lastError().find(c.reason), std::string::npos)
        << c.what << ": " << platform::lastError();
    // The reader holds nothing of the earlier package either.
    EXPECT_EQ(reader.entryCount(), 0) << c.what;
    EXPECT_EQ(reader.extract("ok", dir / "out"), 0u) << c.what;
  }
}

TEST(PackageReader, ReportsFailedExtractions) {
  TempDir dir;
  const auto data = randomBytes(3 * 1048576 + 5, 9);
  auto pkg = package({{"ravu.iso", data}, {"empty", {}}});
  writeFile(dir / "ZQV", pkg);
  writeFile(dir / "plain", {'x'});

  PackageReader missing;
  EXPECT_FALSE(missing.open(dir / "nothing-here"));
  EXPECT_EQ(missing.entryCount(), 0);

  PackageReader reader;
  ASSERT_TRUE(reader.open(dir / "ZQV"));
  EXPECT_EQ(reader.extract("nothing", dir / "a"), 0u);
  EXPECT_EQ(reader.extract("empty", dir / "b"), 0u);  // an empty member counts as a failure
  EXPECT_EQ(reader.extract("ravu.iso", dir / "plain/under-a-file"), 0u);

  // The package is cut short after it was opened: the copy notices.
  pkg.resize(pkg.size() - 1048576);
  writeFile(dir / "ZQV", pkg);
  EXPECT_EQ(reader.extract("ravu.iso", dir / "c"), 0u);
  EXPECT_NE(platform::lastError().find("cut short"), std::string::npos) << platform::lastError();

  // The reader copies from the file it opened and checked, even when the
  // path has gone since.
  pkg = package({{"ravu.iso", data}});
  writeFile(dir / "ZQV", pkg);
  ASSERT_TRUE(reader.open(dir / "ZQV"));
  std::filesystem::remove(dir / "ZQV");
  EXPECT_EQ(reader.extract("ravu.iso", dir / "d"), data.size());
  EXPECT_TRUE(readFile(dir / "d") == data);
}

// A package in a folder whose name is Chinese with a blank, whose last member
// lies past 4 GiB of a sparse file: listed where it is and copied byte for
// byte, across the 1 MiB chunks.
TEST(PackageReader, ReadsAMemberPast4GiBInAFolderOfChineseName) {
  TempDir dir;
  const std::string folder = dir / "下载 包";
  const std::vector<uint8_t> near = randomBytes(3000, 7);
  const std::vector<uint8_t> far = randomBytes(2 * 1048576 + 3001, 8);
  const uint32_t farStart = static_cast<uint32_t>((4ull << 30) / kSector + 4093);
  std::vector<uint8_t> stream = entryBytes(22, 0, 2, static_cast<uint32_t>(near.size()), 0, "near.bin");
  const auto e = entryBytes(21, 1, farStart, static_cast<uint32_t>(far.size()), 9, "far.bin");
  stream.insert(stream.end(), e.begin(), e.end());
  writeFile(folder + "/ZQV", rawPackage(1, stream, near));
  {
    std::fstream out(folder + "/ZQV", std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(uint64_t{farStart} * kSector));
    out.write(reinterpret_cast<const char*>(far.data()), static_cast<std::streamsize>(far.size()));
    ASSERT_TRUE(out.good());
  }

  PackageReader reader;
  ASSERT_TRUE(reader.open(folder + "/ZQV")) << platform::lastError();
  ASSERT_EQ(reader.entryCount(), 2);
  EXPECT_EQ(reader.entries()[1].name, "far.bin");
  EXPECT_EQ(reader.entries()[1].startSector, farStart);
  EXPECT_GT(uint64_t{farStart} * kSector + far.size(), 4ull << 30);
  const std::string out = folder + "/解包/far.bin";
  ASSERT_EQ(reader.extract("far.bin", out), far.size()) << platform::lastError();
  EXPECT_TRUE(readFile(out) == far);
  EXPECT_EQ(reader.extract("near.bin", folder + "/near.bin"), near.size());
  EXPECT_TRUE(readFile(folder + "/near.bin") == near);
}

}  // namespace
