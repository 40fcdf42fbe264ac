// The shrink journal on a virtual stick: a roll back writes exactly the kept
// bytes back and clears the header, once the shrink had begun; a damaged
// undo area or ranges outside the volume are refused and change nothing (a
// wrong roll back would write garbage over the volume).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "disk/shrink_journal.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

namespace {

constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kStick = 64 * kMiB;

}  // namespace

// One stick per case: ranges kept as 0xA5, the journal armed or not, then
// 0x5A over the ranges (the shrink's writes, or the user's once a make died
// before its shrink began), then the roll back within the volume's bounds.
TEST(ShrinkJournal, RollBackPutsBackOnlyAShrinkThatBeganInsideItsVolume) {
  using shrinkjournal::Undo;
  const struct {
    const char* name;
    bool armed;
    bool areaDamaged;
    uint64_t volumeStart;
    Undo undo;
    uint8_t left;      // what the ranges hold afterwards
    bool journalLeft;  // whether the header is still there
  } cases[] = {
      {"the shrink got half-way", true, false, kMiB, Undo::RolledBack, 0xA5, false},
      {"the make died before the shrink began", false, false, kMiB, Undo::NeverStarted, 0x5A, false},
      {"a damaged undo area", true, true, kMiB, Undo::Refused, 0x5A, true},
      {"ranges outside the volume", true, false, 2 * kMiB, Undo::Refused, 0x5A, true},
  };
  const std::vector<shrinkjournal::Range> ranges{{kMiB, 4096}, {3 * kMiB + 512, 1536}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const std::string image = dir.file("stick.img");
    ASSERT_TRUE(testsupport::makeSparseImage(image, kStick));
    for (const auto& r : ranges) ASSERT_TRUE(testsupport::fillImage(image, r.offset, r.length, 0xA5));

    {
      testsupport::VirtualStick stick(image);
      ASSERT_GE(stick.number(), 0) << stick.error();
      ASSERT_TRUE(shrinkjournal::save(stick.number(), kStick, 1, ranges, 8 * kMiB, 16 * kMiB))
          << platform::lastError();
      if (c.armed) ASSERT_TRUE(shrinkjournal::arm(stick.number())) << platform::lastError();
    }
    for (const auto& r : ranges) ASSERT_TRUE(testsupport::fillImage(image, r.offset, r.length, 0x5A));
    if (c.areaDamaged) ASSERT_TRUE(testsupport::fillImage(image, 8 * kMiB + 600, 1, 0xFF));

    testsupport::VirtualStick stick(image);
    ASSERT_GE(stick.number(), 0) << stick.error();
    shrinkjournal::Header kept;
    bool found = false;
    ASSERT_TRUE(shrinkjournal::read(stick.number(), kept, found));
    ASSERT_TRUE(found);
    EXPECT_EQ(kept.rangeCount, ranges.size());
    EXPECT_EQ(kept.armed, c.armed);
    EXPECT_EQ(shrinkjournal::rollBack(stick.number(), kept, c.volumeStart, 32 * kMiB), c.undo)
        << platform::lastError();
    ASSERT_TRUE(shrinkjournal::read(stick.number(), kept, found));
    EXPECT_EQ(found, c.journalLeft);
    for (const auto& r : ranges) EXPECT_EQ(testsupport::imageBytes(image, r.offset, r.length), std::vector<uint8_t>(r.length, c.left));
  }
}
