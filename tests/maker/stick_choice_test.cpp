// A stick chosen from a listing is found again only where it was and only as
// it was: another stick at that place, another size, serial or image file is
// refused with a reason that says what changed.
#include <gtest/gtest.h>

#include <string>

#include "maker/stick_choice.h"

namespace {

UsbDeviceRecord listedStick(int disk, const char* device, uint64_t size, const char* serial, uint64_t imageFile) {
  UsbDeviceRecord r;
  r.diskNumber = disk;
  r.devicePath = device;
  r.sizeBytes = size;
  r.serial = serial;
  r.imageDevice = imageFile ? 2049 : 0;
  r.imageFile = imageFile;
  return r;
}

TEST(StickChoice, FoundAgainOnlyWhereAndAsItWasChosen) {
  const UsbDeviceRecord sdb = listedStick(1, "/dev/sdb", 8000000000, "AA01", 0);
  const UsbDeviceRecord loop = listedStick(2, "/dev/loop7", 134217728, "", 4711);
  const UsbDeviceRecord listed[] = {sdb, loop};
  struct Case {
    const char* name;
    StickChoice choice;
    int found;        // the disk found, -1 when refused
    const char* why;  // a word of the refusal
  };
  auto changed = [](UsbDeviceRecord r, void (*change)(UsbDeviceRecord&)) {
    change(r);
    return choiceOf(r);
  };
  StickChoice byNumber = choiceOf(sdb);
  byNumber.devicePath.clear();
  StickChoice byPath = choiceOf(loop);
  byPath.diskNumber = -1;
  StickChoice nowhereButSdb;
  nowhereButSdb.devicePath = "/dev/sdb";
  StickChoice twoSticks = choiceOf(sdb);
  twoSticks.diskNumber = 2;
  const Case cases[] = {
      {"as listed", choiceOf(sdb), 1, ""},
      {"by number alone", byNumber, 1, ""},
      {"by device alone", byPath, 2, ""},
      {"another size", changed(sdb, [](UsbDeviceRecord& r) { r.sizeBytes += 512; }), -1, "大小不同"},
      {"another serial", changed(sdb, [](UsbDeviceRecord& r) { r.serial = "AA02"; }), -1, "序列号不同"},
      {"another image file", changed(loop, [](UsbDeviceRecord& r) { r.imageFile = 4712; }), -1, "映像文件"},
      {"a device the listing lacks", changed(sdb, [](UsbDeviceRecord& r) {
         r.devicePath = "/dev/sdc";
         r.diskNumber = -1;
       }), -1,
       "不是可移动U盘"},
      {"path and number of two sticks", twoSticks, -1, "不是同一个U盘"},
      {"nothing known of who it is", nowhereButSdb, -1, "已不是选择时的那个U盘"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UsbDeviceRecord stick;
    std::string why;
    const bool found = findChosenStick(c.choice, listed, 2, &stick, &why);
    EXPECT_EQ(found, c.found >= 0);
    if (found) {
      EXPECT_EQ(stick.diskNumber, c.found);
      EXPECT_TRUE(why.empty()) << why;
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
  }
}

}  // namespace
