// probe and the volume walk on tables made by sfdisk and by hand.
#include <gtest/gtest.h>

#include "disk/disk_drive.h"
#include "platform/error.h"
#include "platform/volume.h"
#include "tests/disk/disk_test_util.h"

using disktest::Image;
using disktest::kMiB;
using testsupport::FileSystem;
using testsupport::VirtualStick;

namespace {

// One expected row of the drive's entry list, in list order. Positions and sizes are in 512-byte
// sectors, and a startSector of -1 skips the check of the length as well as the start.
struct Expected {
  uint8_t type;
  int number;
  int64_t startSector;  // -1: not checked (link records sfdisk places)
  int64_t sectors;
};

// The size check comes first because the loop indexes entries by the rows of want. A failed ASSERT
// here leaves only this helper, so the calling test carries on with its later checks.
void expectEntries(const DiskDrive& d, const std::vector<Expected>& want) {
  ASSERT_EQ(d.model().entries.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(d.model().entries[i].type, want[i].type);
    EXPECT_EQ(d.model().entries[i].partitionNumber, want[i].number);
    if (want[i].startSector >= 0) {
      EXPECT_EQ(d.model().entries[i].startOffset, want[i].startSector * 512);
      EXPECT_EQ(d.model().entries[i].length, want[i].sectors * 512);
    }
  }
}

}  // namespace

// Type-5 records (container and link) get entries but are not counted; a
// 0x0F container is counted. The volume walk reaches logical partitions.
TEST(Probe, MbrWithExtendedPartition) {
  // Both container types run through the same layout, since only the count of partitions should
  // differ between them.
  for (uint8_t container : {uint8_t{0x05}, uint8_t{0x0F}}) {
    SCOPED_TRACE("container type " + std::to_string(container));
    Image img(64 * kMiB);
    char script[256];
    // %x prints the container type as 5 or f. The container spans sectors 43008 to 124927. The
    // first logical partition ends at 65535 and the second starts at 67584, which leaves a gap of
    // 2048 sectors for the link record between them.
    std::snprintf(script, sizeof script,
                  "label: dos\nstart=2048, size=40960, type=7\nstart=43008, size=81920, type=%x\n"
                  "start=45056, size=20480, type=c\nstart=67584, size=20480, type=7\n",
                  container);
    img.partition(script);
    img.format(2048, 40960, FileSystem::Ntfs, "FIRST");
    img.format(45056, 20480, FileSystem::Fat32, "LOGICAL");
    VirtualStick stick(img.path);
    ASSERT_GE(stick.number(), 0) << stick.error();

    DiskDrive d;
    ASSERT_TRUE(d.probe(stick.number(), false));
    EXPECT_EQ(d.model().busType, 7);
    EXPECT_EQ(d.diskSize(), 64 * kMiB);
    EXPECT_EQ(d.model().noPartitions, 0);
    // Containers and links carry number 0, so the numbers 1, 2 and 3 run over the data partitions
    // alone, while the list keeps every record in the order the chain is walked.
    expectEntries(d, {{0x07, 1, 2048, 40960},
                      {container, 0, 43008, 81920},
                      {0x0C, 2, 45056, 20480},
                      {0x05, 0, -1, -1},
                      {0x07, 3, 67584, 20480}});
    // Of the five entries the 0x05 link is never counted, which gives 4. With a 0x05 container
    // that one drops out too, which gives 3. Number 3 sits at index 4, beyond either count.
    EXPECT_EQ(d.partitionCount(), container == 0x0F ? 4 : 3);

    PartitionEntry first = d.entryByNumber(1);
    EXPECT_NE(disktest::letterOf(first), 0);
    EXPECT_EQ(first.label, "FIRST");
    EXPECT_EQ(first.fileSystem, "NTFS");
    // rfind with position 0 can match only at the start, so this is a prefix test. The path is
    // kept without a trailing backslash, and callers that need a root path must append one.
    EXPECT_EQ(first.volumePath.rfind("\\\\?\\Volume{", 0), 0u);
    EXPECT_NE(first.volumePath.back(), '\\');
    PartitionEntry logical = d.entryByNumber(2);
    EXPECT_NE(disktest::letterOf(logical), 0);
    EXPECT_NE(disktest::letterOf(logical), disktest::letterOf(first));
    EXPECT_EQ(logical.fileSystem, "FAT32");
    EXPECT_EQ(logical.label, "LOGICAL");
    // The last logical partition lies past the first partitionCount entries
    // (the link record stands before it), so lookups do not find it.
    EXPECT_EQ(d.entryByNumber(3).partitionNumber, 0);
    // An unknown number yields an entry with zeroed fields, not an error, so callers have to test
    // the number or the length.
    EXPECT_EQ(disktest::letterOf(d.entryByNumber(7)), 0);
    EXPECT_EQ(d.entryByNumber(7).length, 0);
    EXPECT_EQ(d.copyEntries().size(), static_cast<size_t>(d.partitionCount()));

    // Without force a probed drive stays as it is, though the volume changed.
    ASSERT_TRUE(platform::setVolumeLabel(std::string(1, disktest::letterOf(first)) + ":\\", "KEPT")) << platform::lastError();
    EXPECT_FALSE(d.probe(stick.number(), false));
    EXPECT_EQ(d.model().entries[0].label, "FIRST");
    // Only a forced probe reads the volume again and picks up the new label.
    EXPECT_TRUE(d.probe(stick.number(), true));
    EXPECT_EQ(d.model().entries[0].label, "KEPT");
  }
}

// On GPT disks startOffset and type stay 0 even though the first partition begins at sector 2048,
// so code must not take a start from these entries. Label, file system and letter still come from
// the volume.
TEST(Probe, GptCarriesLengthAndNumberOnly) {
  Image img(64 * kMiB);
  img.partition(
      "label: gpt\nstart=2048, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n"
      "start=43008, size=40960, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n");
  img.format(2048, 40960, FileSystem::Ntfs, "GPTDATA");
  VirtualStick stick(img.path);
  ASSERT_GE(stick.number(), 0) << stick.error();

  DiskDrive d;
  ASSERT_TRUE(d.probe(stick.number(), true));
  EXPECT_EQ(d.partitionCount(), 2);
  ASSERT_EQ(d.model().entries.size(), 2u);
  EXPECT_EQ(d.model().entries[0].startOffset, 0);
  EXPECT_EQ(d.model().entries[0].length, 40960 * 512);
  EXPECT_EQ(d.model().entries[0].type, 0);
  EXPECT_EQ(d.model().entries[1].partitionNumber, 2);
  EXPECT_EQ(d.model().entries[0].fileSystem, "NTFS");
  EXPECT_EQ(d.model().entries[0].label, "GPTDATA");
  EXPECT_NE(disktest::letterOf(d.model().entries[0]), 0);
  EXPECT_EQ(disktest::letterOf(d.model().entries[1]), 0);  // a Linux partition gets no volume
}

// A disk without a table is still a successful probe: the size is known, noPartitions is 1 and the
// entry list is empty.
TEST(Probe, BlankDiskHasNoPartitions) {
  Image img(32 * kMiB);
  VirtualStick stick(img.path);
  ASSERT_GE(stick.number(), 0) << stick.error();
  DiskDrive d;
  ASSERT_TRUE(d.probe(stick.number(), true));
  EXPECT_EQ(d.model().noPartitions, 1);
  EXPECT_EQ(d.partitionCount(), 0);
  EXPECT_TRUE(d.model().entries.empty());
  EXPECT_EQ(d.diskSize(), 32 * kMiB);
  EXPECT_TRUE(d.copyEntries().empty());
}

// The requested number is kept even when the probe fails, so diskNumber alone does not show that a
// disk was read. The platform error stays set for the caller.
TEST(Probe, DiskThatCannotBeOpenedLeavesAnEmptyRecord) {
  for (int number : {-1, 20, 19}) {
    DiskDrive d;
    EXPECT_FALSE(d.probe(number, true)) << number;
    EXPECT_EQ(d.diskNumber(), number);
    EXPECT_EQ(d.diskSize(), 0u);
    EXPECT_EQ(d.partitionCount(), 0);
    EXPECT_TRUE(d.model().entries.empty());
    EXPECT_FALSE(platform::lastError().empty());
  }
}

// Tables no tool would write: probed without crashing, looping or reading
// past the disk, and no volume for what lies outside it.
TEST(Probe, CorruptTables) {
  constexpr uint32_t kDiskSectors = 65536;  // 32 MiB
  struct Case {
    const char* name;
    // These are plain function pointers, so the lambdas cannot capture. Both buffers arrive
    // zeroed, and an ebrSector of 0 means the second one is not written.
    void (*build)(std::vector<uint8_t>& mbr, std::vector<uint8_t>& ebr);
    uint32_t ebrSector;
    int partitionCount;
    int volumes;
  };
  const Case cases[] = {
      {"entry past the end",
       [](std::vector<uint8_t>& m, std::vector<uint8_t>&) {
         // The entry would end at sector 1002048 on a disk of 65536. It is still counted, but gets
         // no volume.
         disktest::putRecord(m, 0, 0x07, 2048, 1000000);
       },
       0, 1, 0},
      {"overlapping entries",
       [](std::vector<uint8_t>& m, std::vector<uint8_t>&) {
         // The ranges are 2048 to 22527 and 4096 to 24575. Both fit on the disk, so the overlap
         // costs neither its volume.
         disktest::putRecord(m, 0, 0x07, 2048, 20480);
         disktest::putRecord(m, 1, 0x07, 4096, 20480);
       },
       0, 2, 2},
      {"extended chain that loops",
       [](std::vector<uint8_t>& m, std::vector<uint8_t>& e) {
         disktest::putRecord(m, 0, 0x05, 8192, 40960);
         disktest::putRecord(e, 0, 0x07, 2048, 4096);
         // A link's start is relative to the container, so 0 leads to sector 8192 again, and a
         // walk without a loop check would never end.
         disktest::putRecord(e, 1, 0x05, 0, 40960);  // links back to itself
       },
       // The logical partition stands behind the uncounted container.
       8192, 1, 0},
      {"container past the end",
       [](std::vector<uint8_t>& m, std::vector<uint8_t>&) {
         // This start fits in an unsigned 32-bit field but not in a signed one, and its byte
         // offset needs 64 bits.
         disktest::putRecord(m, 0, 0x0F, 4000000000u, 100);
       },
       0, 1, 0},
      {"protective MBR without a GPT",
       [](std::vector<uint8_t>& m, std::vector<uint8_t>&) {
         disktest::putRecord(m, 0, 0xEE, 1, kDiskSectors - 1);
       },
       0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image img(static_cast<uint64_t>(kDiskSectors) * 512);
    std::vector<uint8_t> mbr(512), ebr(512);
    c.build(mbr, ebr);
    // The tables go into the image before the stick is created from it, so the first probe already
    // sees them.
    disktest::writeBytes(img.path, 0, mbr);
    if (c.ebrSector) disktest::writeBytes(img.path, c.ebrSector * 512ull, ebr);
    VirtualStick stick(img.path);
    ASSERT_GE(stick.number(), 0) << stick.error();
    DiskDrive d;
    EXPECT_TRUE(d.probe(stick.number(), true));
    EXPECT_EQ(d.partitionCount(), c.partitionCount);
    int withVolume = 0;
    // copyEntries returns only the first partitionCount entries, so a volume on a later entry
    // would not be counted here.
    for (const PartitionEntry& e : d.copyEntries()) withVolume += e.volumePath.empty() ? 0 : 1;
    EXPECT_EQ(withVolume, c.volumes);
  }
}
