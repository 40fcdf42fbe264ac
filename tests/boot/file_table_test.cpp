// The file table in memory: placement, names and limits.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "disk/file_table_writer.h"
#include "disk/file_table.h"
#include "formats/le_bytes.h"

namespace {

// A drive whose table holds `sectors` sectors, members placed from sector
// `allocStart` within `room` sectors; P primary sectors.
void emptyTable(FileTableWriter& d, uint32_t sectors, uint32_t allocStart, uint32_t room,
                uint32_t primary) {
  BootAreaState& st = d.state();
  st.listSectors = sectors;
  st.listCapacity = sectors * 510;
  st.list.assign(sectors * 512, 0);
  st.listUsed = 0;
  st.allocStart = allocStart;
  st.allocEnd = allocStart + room;
  st.primarySectors = primary;
  st.areaEnd = primary + 1000;
}

uint32_t firstSectorOf(const FileTableWriter& d, const std::string& name) {
  const uint8_t* e = d.findFileEntry(name);
  return e ? le::get32(e + filetable::kFirstSector) : 0xFFFFFFFFu;
}

int entryCount(const FileTableWriter& d) {
  int n = 0;
  for (uint32_t p = 0; d.state().list[p] != 0; p += d.state().list[p] + 2) ++n;
  return n;
}

bool add(FileTableWriter& d, const std::string& name, uint32_t size, bool extendedOnly = false,
         uint8_t flags = 0) {
  FileEntryRef ref;
  return d.addFileEntry(name, size, extendedOnly, 0x12345678, flags, &ref);
}

TEST(FileTable, FirstMemberOfAnEmptyTableGoesBehindTheDataPartition) {
  FileTableWriter d;
  emptyTable(d, 2, 20000, 5000, 4096);
  FileEntryRef ref;
  ASSERT_TRUE(d.addFileEntry("ravu.iso", 300000, false, 0xCAFE, 0x02, &ref));
  EXPECT_EQ(ref.offset, 0u);
  EXPECT_EQ(ref.firstSector, 20000u);

  const uint8_t* e = d.state().list.data();
  EXPECT_EQ(e[filetable::kLength], 8 + 14);
  EXPECT_EQ(e[filetable::kFlags], 0x02);
  EXPECT_EQ(le::get32(e + filetable::kFirstSector), 20000u);
  EXPECT_EQ(le::get32(e + filetable::kSize), 300000u);
  EXPECT_EQ(le::get32(e + filetable::kCarried), 0xCAFEu);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + filetable::kName)), "ravu.iso");
  EXPECT_EQ(d.state().listUsed, 8u + 16);
  EXPECT_EQ(e[d.state().listUsed], 0);
}

TEST(FileTable, SectorsTakenDependOnTheArea) {
  struct Case {
    const char* what;
    uint32_t allocStart;
    uint32_t primary;
    uint32_t secondAt, thirdAt;  // after members of 1 and 511 bytes
  };
  const Case cases[] = {
      {"extended area: 512 bytes a sector", 20000, 4096, 20001, 20002},
      {"primary area: 510 bytes a sector", 2048, 4096, 2049, 2051},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileTableWriter d;
    emptyTable(d, 1, c.allocStart, 5000, c.primary);
    ASSERT_TRUE(add(d, "a", 1));
    ASSERT_TRUE(add(d, "b", 511));
    ASSERT_TRUE(add(d, "c", 1));
    EXPECT_EQ(firstSectorOf(d, "a"), c.allocStart);
    EXPECT_EQ(firstSectorOf(d, "b"), c.secondAt);
    EXPECT_EQ(firstSectorOf(d, "c"), c.thirdAt);
  }
}

TEST(FileTable, ExtendedOnlyMembersSkipThePrimaryArea) {
  FileTableWriter d;
  emptyTable(d, 1, 2048, 5000, 4096);
  ASSERT_TRUE(add(d, "big.bin", 1000, true));
  ASSERT_TRUE(add(d, "small.bin", 1000, false));
  EXPECT_EQ(firstSectorOf(d, "big.bin"), 4096u);
  EXPECT_EQ(firstSectorOf(d, "small.bin"), 2048u);
  // Entries stand in order of their first sector: the later one came first.
  EXPECT_EQ(le::get32(d.state().list.data() + filetable::kFirstSector), 2048u);
}

TEST(FileTable, NamesLoseLeadingSlashesAndMatchIgnoringCase) {
  FileTableWriter d;
  emptyTable(d, 1, 20000, 5000, 4096);
  ASSERT_TRUE(add(d, "//boot/Core.img", 2000));
  EXPECT_NE(d.findFileEntry("boot/core.img"), nullptr);
  EXPECT_NE(d.findFileEntry("/BOOT/CORE.IMG"), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.state().list.data() + filetable::kName)),
            "boot/Core.img");

  // A name differing only in case replaces the entry; the new one reuses its room.
  ASSERT_TRUE(add(d, "BOOT/CORE.IMG", 3000));
  EXPECT_EQ(entryCount(d), 1);
  const uint8_t* e = d.findFileEntry("boot/core.img");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(le::get32(e + filetable::kSize), 3000u);
  EXPECT_EQ(le::get32(e + filetable::kFirstSector), 20000u);

  EXPECT_TRUE(d.removeFileEntry("Boot/Core.IMG"));
  EXPECT_EQ(d.state().listUsed, 0u);
  EXPECT_FALSE(d.removeFileEntry("boot/core.img"));
  EXPECT_FALSE(add(d, "///", 10));
}

TEST(FileTable, RefusesNamesAndEntriesThatDoNotFit) {
  FileTableWriter d;
  emptyTable(d, 1, 20000, 5000, 4096);
  EXPECT_FALSE(add(d, std::string(240, 'n'), 10));  // 256-byte entry
  ASSERT_TRUE(add(d, std::string(239, 'n'), 10));   // 255 bytes: the largest
  ASSERT_TRUE(d.removeFileEntry(std::string(239, 'n')));

  // A table of one sector holds 510 bytes: entries and the end marker.
  for (int i = 0; i < 22; ++i) ASSERT_TRUE(add(d, "f" + std::to_string(100 + i), 1));  // 20 bytes each
  ASSERT_TRUE(add(d, "abcde", 1));  // 21 bytes: 461 used
  ASSERT_EQ(d.state().listUsed, 461u);
  EXPECT_FALSE(add(d, "0123456789abcdefghijklmnopqrstuvw", 1));  // 49 bytes: no room for the marker
  ASSERT_TRUE(add(d, "0123456789abcdefghijklmnopqrstuv", 1));    // 48 bytes: the marker is byte 509
  EXPECT_EQ(d.state().listUsed, 509u);
}

TEST(FileTable, MembersStayInsideTheRoomBehindTheDataPartition) {
  FileTableWriter d;
  emptyTable(d, 1, 20000, 100, 4096);
  // An entry below the data partition's end (left from an older layout) does
  // not draw the next member into the data partition.
  BootAreaState& st = d.state();
  st.list[0] = 5 + 14;
  le::put32(&st.list[filetable::kFirstSector], 500);
  le::put32(&st.list[filetable::kSize], 512 * 10);
  std::memcpy(&st.list[filetable::kName], "stale", 6);
  st.listUsed = 5 + 16;

  ASSERT_TRUE(add(d, "fits.bin", 512 * 60));
  EXPECT_EQ(firstSectorOf(d, "fits.bin"), 20000u);
  ASSERT_TRUE(add(d, "exact.bin", 512 * 40));  // ends right at the room's end
  EXPECT_EQ(firstSectorOf(d, "exact.bin"), 20060u);
  EXPECT_FALSE(add(d, "over.bin", 1));
}

}  // namespace
