// unpackIsoBootFiles on ISOs that xorriso builds: only boot/boot.sdi and the
// efi and sources trees arrive, and no path can change what 7-Zip is told.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "maker/iso_unpack.h"
#include "platform/error.h"
#include "platform/process.h"
#include "tests/maker/test_files.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;

namespace {

using testfiles::TempDir;
using testfiles::readFile;
using testfiles::writeFile;

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Every regular file below root, as relative paths.
std::set<std::string> filesBelow(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).string());
  return out;
}

class IsoUnpack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::findProgram("xorriso").empty()) GTEST_SKIP() << "xorriso is not installed";
    if (platform::findProgram("7z").empty()) GTEST_SKIP() << "7z is not installed";
  }

  // Builds an ISO of the given files (relative path -> content) at isoPath.
  void makeIso(const std::map<std::string, std::string>& files, const std::string& isoPath) {
    const std::string tree = dir / "tree";
    fs::remove_all(tree);
    for (const auto& f : files) writeFile(tree + "/" + f.first, bytesOf(f.second));
    const auto r = platform::runProgram(
        "xorriso", {"-as", "mkisofs", "-quiet", "-R", "-J", "-o", isoPath, tree}, 120000);
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }

  TempDir dir;
};

TEST_F(IsoUnpack, ExtractsExactlyTheThreeTrees) {
  const std::map<std::string, std::string> iso = {
      {"boot/boot.sdi", "sdi"},
      {"boot/bcd", "not wanted"},
      {"boot/fonts/chs_boot.ttf", "not wanted"},
      {"bootmgr", "not wanted"},
      {"efi/boot/bootx64.efi", "efi loader"},
      {"efi/microsoft/boot/bcd", "efi bcd"},
      {"efi.txt", "not wanted"},
      {"sources/boot.wim", "wim"},
      {"sources/lang/en-us/setup.exe.mui", "mui"},
      {"sourcesx/other.txt", "not wanted"},
      {"setup.exe", "not wanted"},
      {"support/logging/a.dll", "not wanted"},
  };
  // Folder names a shell or 7-Zip's own switch parser would take as something
  // else if they ever reached one.
  const std::string isoDir = dir / "-oevil \"q\" $(touch PWNED) @list";
  fs::create_directories(isoDir);
  const std::string isoPath = isoDir + "/win 10 'x'.iso";
  makeIso(iso, isoPath);

  const std::string target = dir / "target; $(touch PWNED2) -y";
  fs::create_directories(target + "/sources");
  writeFile(target + "/sources/boot.wim", bytesOf("old content, longer than the new one"));

  ASSERT_TRUE(unpackIsoBootFiles(isoPath, target)) << platform::lastError();

  const std::set<std::string> expected = {
      "boot/boot.sdi",    "efi/boot/bootx64.efi", "efi/microsoft/boot/bcd",
      "sources/boot.wim", "sources/lang/en-us/setup.exe.mui",
  };
  EXPECT_EQ(filesBelow(target), expected);
  for (const std::string& f : expected) EXPECT_EQ(readFile(target + "/" + f), bytesOf(iso.at(f))) << f;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name != "PWNED" && name != "PWNED2") << e.path();
  }
  EXPECT_FALSE(fs::exists("PWNED"));
}

TEST_F(IsoUnpack, MatchesNamesWithoutRegardToCase) {
  // Windows ISOs are read case-insensitively there; the same holds here.
  makeIso({{"BOOT/BOOT.SDI", "a"}, {"EFI/BOOT/BOOTX64.EFI", "b"}, {"Sources/Boot.wim", "c"},
           {"OTHER.TXT", "d"}},
          dir / "upper.iso");
  ASSERT_TRUE(unpackIsoBootFiles(dir / "upper.iso", dir / "out"));
  EXPECT_EQ(filesBelow(dir / "out"),
            (std::set<std::string>{"BOOT/BOOT.SDI", "EFI/BOOT/BOOTX64.EFI", "Sources/Boot.wim"}));
}

// A listing longer than is read whole is refused as such, never read in
// part as if the ISO held only what came through; one just within is read
// to its last entry.
TEST_F(IsoUnpack, AListingTooLongIsRefusedNeverReadInPart) {
  const struct {
    const char* what;
    const char* entries;  // how many 4 KiB blocks of entries the listing holds
    bool listed;
  } rows[] = {
      {"66 MiB of entries", "16896", false},
      {"1.5 MiB of entries", "384", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    IsoListing listing;
    bool ok = false;
    std::string error;
    {
      testsupport::FakeTools tools(dir / "fakebin");
      // Each block: 128 entries of 32 bytes, "Path = sources/nnnnnnnnnnnnnnn" and a blank line.
      ASSERT_TRUE(tools.add("7z",
                            "printf 'Type = Iso\\n\\n----------\\n'\n"
                            "yes 'Path = sources/nnnnnnnnnnnnnnn' | head -n $((" + std::string(row.entries) +
                                " * 128)) | sed G\n"
                            "printf 'Path = sources/last\\n\\n'\n"));
      ASSERT_TRUE(tools.ok());
      ok = listIso(dir / "any.iso", listing);
      error = platform::lastError();
    }
    EXPECT_EQ(ok, row.listed) << error;
    if (row.listed) {
      ASSERT_FALSE(listing.entries.empty());
      EXPECT_EQ(listing.entries.back().path, "sources/last");
    } else {
      EXPECT_NE(error.find("longer than 64 MiB"), std::string::npos) << error;
    }
  }
}

TEST_F(IsoUnpack, MissingSevenZipReturnsFalse) {
  bool ok = true;
  {
    testsupport::FakeTools nothing(dir / "emptybin", testsupport::FakeTools::Alone);
    ASSERT_TRUE(nothing.ok());
    ok = unpackIsoBootFiles(dir / "none.iso", dir / "out");
  }
  EXPECT_FALSE(ok);
  EXPECT_NE(platform::lastError().find("7-Zip"), std::string::npos) << platform::lastError();
  EXPECT_FALSE(fs::exists(dir / "out"));
}

}  // namespace

namespace {

// A drive letter with no volume behind it gives 7-Zip nowhere to write: that
// is a failed unpack, not a make that goes on without its boot files.
TEST_F(IsoUnpack, ATargetLetterWithoutAVolumeFails) {
  EXPECT_FALSE(unpackIsoBootFiles(dir / "none.iso", "Q:\\"));
  EXPECT_NE(platform::lastError().find("Q:"), std::string::npos) << platform::lastError();
}

}  // namespace
