// The boot area image as assembled, sector packing, CHS addressing and the
// little-endian fields.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "disk/bootcode/boot_area_image.h"
#include "disk/disk_drive.h"
#include "formats/le_bytes.h"
#include "formats/mbr_format.h"
#include "formats/sector_packing.h"

namespace {

TEST(BootAreaImage, CarriesTheFieldsTheWriterAndFirmwareRelyOn) {
  const uint8_t* record = bootcode::kBootAreaImage;
  EXPECT_EQ(record[0], 0xEB);
  EXPECT_EQ(record[1], 0x5E);
  EXPECT_EQ(le::get16(record + mbr::boot::kSectorsPerTrack), 63);
  EXPECT_EQ(le::get16(record + mbr::boot::kHeads), 255);
  EXPECT_EQ(record[mbr::boot::kDrive], 0x80);
  EXPECT_EQ(record[mbr::boot::kFlags], 0x3F);
  EXPECT_EQ(record[mbr::boot::kGeometrySectors], 63);
  EXPECT_EQ(record[mbr::boot::kGeometryHeads], 255);
  EXPECT_EQ(0, std::memcmp(record + mbr::boot::kMagic, "FBBF", 4));
  EXPECT_EQ(record[mbr::kBootSignature], 0x55);
  EXPECT_EQ(record[mbr::kBootSignature + 1], 0xAA);

  const uint8_t* loader = bootcode::kBootAreaImage + bootcode::kLoaderOffset;
  EXPECT_EQ(bootcode::kLoaderBytes, 1648u);
  EXPECT_EQ(bootcode::kLoaderSectors, 4u);
  EXPECT_EQ(le::get16(loader + bootcode::loader::kSectorCount), 4);
  EXPECT_EQ(loader[bootcode::loader::kVersion], 1);
  EXPECT_EQ(loader[bootcode::loader::kVersion + 1], 6);
}

TEST(SectorPacking, NumbersEachSectorClearsTheTailAndUnpacksBack) {
  constexpr uint32_t kSectors = 3;
  constexpr uint32_t kUsed = 1000;  // the third sector carries no payload
  std::vector<uint8_t> stream(kUsed);
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7 + 1);
  std::vector<uint8_t> buffer(kSectors * 512, 0xEE);  // stale bytes behind the stream
  std::memcpy(buffer.data(), stream.data(), kUsed);

  // Numbers are the low 16 bits: 0x1FFFF, 0x20000, 0x20001.
  packing::packSectors(buffer.data(), kSectors, kUsed, 0x1FFFF);
  EXPECT_EQ(le::get16(&buffer[510]), 0xFFFF);
  EXPECT_EQ(le::get16(&buffer[512 + 510]), 0x0000);
  EXPECT_EQ(le::get16(&buffer[1024 + 510]), 0x0001);
  EXPECT_EQ(0, std::memcmp(&buffer[0], &stream[0], 510));
  EXPECT_EQ(0, std::memcmp(&buffer[512], &stream[510], kUsed - 510));
  for (size_t i = 512 + (kUsed - 510); i < 512 + 510; ++i) ASSERT_EQ(buffer[i], 0) << i;
  for (size_t i = 1024; i < 1024 + 510; ++i) ASSERT_EQ(buffer[i], 0) << i;

  EXPECT_TRUE(packing::sectorNumbersMatch(buffer.data(), kSectors, 0x1FFFF));
  EXPECT_FALSE(packing::sectorNumbersMatch(buffer.data(), kSectors, 0x1FFFE));

  packing::unpackSectors(buffer.data(), kSectors);
  EXPECT_EQ(0, std::memcmp(buffer.data(), stream.data(), kUsed));
  for (size_t i = kUsed; i < kSectors * 510; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

TEST(LbaToChs, UsesTheGeometryAndWrapsPastCylinder1023) {
  struct Case {
    uint32_t sector;
    std::array<uint8_t, 3> chs;  // head, sector | cylinder bits 8..9 << 6, cylinder low
  };
  const Case cases[] = {
      {0, {0, 1, 0}},
      {62, {0, 63, 0}},
      {63, {1, 1, 0}},
      {16064, {254, 63, 0}},
      {16065, {0, 1, 1}},
      {16065u * 256, {0, 1 | 0x40, 0}},
      {16065u * 1023 + 16064, {254, 63 | 0xC0, 0xFF}},
      {16065u * 1024, {0, 1, 0}},  // the same bytes as sector 0
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 3> out{};
    mbr::bootCopyChs(c.sector, out.data());
    EXPECT_EQ(out, c.chs) << "sector " << c.sector;
  }
}

// Both CHS rules agree up to cylinder 1023 and part past it: the boot record
// copies wrap the cylinder, the tables we write hold 1023/254/63.
TEST(Chs, BootCopiesWrapAndTablesClampPastCylinder1023) {
  struct Case {
    uint32_t sector;
    std::array<uint8_t, 3> bootCopy;
    std::array<uint8_t, 3> table;
  };
  constexpr std::array<uint8_t, 3> kClamped = {254, 0xFF, 0xFF};
  const Case cases[] = {
      {0, {0, 1, 0}, {0, 1, 0}},
      {16065u * 1023, {0, 1 | 0xC0, 0xFF}, {0, 1 | 0xC0, 0xFF}},
      {16065u * 1024 - 1, kClamped, kClamped},  // the last sector CHS can name
      {16065u * 1024, {0, 1, 0}, kClamped},
      {0xFFFFFFFFu, {89, 4, 85}, kClamped},     // cylinder 267349 wraps to 85
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 3> bootCopy{}, table{};
    mbr::bootCopyChs(c.sector, bootCopy.data());
    mbr::tableChs(c.sector, table.data());
    EXPECT_EQ(bootCopy, c.bootCopy) << "sector " << c.sector;
    EXPECT_EQ(table, c.table) << "sector " << c.sector;
  }
  // A logical partition's end can lie past 2^32 sectors; the table form still clamps.
  std::array<uint8_t, 3> table{};
  mbr::tableChs(uint64_t{1} << 33, table.data());
  EXPECT_EQ(table, kClamped);
}

TEST(LittleEndian, SixtyFourBitFieldsKeepEveryByte) {
  uint8_t bytes[8] = {};
  le::put64(bytes, 0x8877665544332211ull);
  const uint8_t expected[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
  EXPECT_EQ(le::get64(bytes), 0x8877665544332211ull);
}

}  // namespace
