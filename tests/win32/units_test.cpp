// The Windows backend's decisions that need no Windows: the write guard fed
// with the facts the backend reads, and command lines for CreateProcessW.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/disk_handle.h"
#include "platform/process.h"
#include "platform/win32/disks/descriptor_text.h"
#include "platform/win32/disks/write_guard.h"

namespace {

using platform::detail::DiskFacts;
using platform::detail::mayWriteDisk;

// Feeds the backend's decisions with made-up input and checks the answers, so no disk is opened
// and no program started. The write guard gets sets of facts that mostly differ in one point from
// a stick it allows. Command lines are joined and split again, or compared with a fixed text.
// Descriptor strings are cut out of a byte buffer by offset and length.
constexpr int kBusSata = 11, kBusNvme = 17, kBusSas = 10, kBusVirtual = 14, kBusFileBacked = 15;

// The one set of facts for a real disk that the guard allows; the refused USB cases are this with
// a single fact changed. The two system volume flags keep their defaults, which must mean no for
// the first case to pass.
DiskFacts usbStick() {
  DiskFacts f;
  f.descriptorRead = true;
  f.busType = platform::kBusTypeUsb;
  f.removableMedia = true;
  f.volumesRead = true;
  return f;
}

TEST(WriteGuard, OnlyFreeUsbSticksAndOurVirtualSticks) {
  struct Case {
    const char* what;
    DiskFacts facts;
    bool allowed;
  };
  std::vector<Case> cases;
  cases.push_back({"USB removable drive", usbStick(), true});
  for (int bus : {0, kBusSata, kBusNvme, kBusSas, kBusVirtual, kBusFileBacked}) {
    DiskFacts f = usbStick();
    f.busType = bus;
    cases.push_back({"removable disk not on USB", f, false});
  }
  DiskFacts f = usbStick();
  f.removableMedia = false;
  cases.push_back({"USB hard disk", f, false});
  // Started afresh before each change, so a refusal can be traced to one fact.
  f = usbStick();
  // The bus type still says USB here: values from a descriptor that was not read must not count.
  f.descriptorRead = false;
  cases.push_back({"no storage descriptor", f, false});
  f = usbStick();
  f.holdsWindowsVolume = true;
  cases.push_back({"USB stick Windows runs from", f, false});
  f = usbStick();
  f.holdsBootVolume = true;
  cases.push_back({"USB stick Windows booted from", f, false});
  f = usbStick();
  // Not knowing where the system volumes lie is refused just like finding one on the stick.
  f.volumesRead = false;
  cases.push_back({"system volumes unknown", f, false});

  DiskFacts v;
  v.virtualStick = true;
  v.volumesRead = true;
  cases.push_back({"virtual stick, no descriptor", v, true});
  v.holdsBootVolume = true;
  cases.push_back({"virtual disk Windows booted from", v, false});
  // This set is carried on, not started afresh, so the flag is put back before the next fact is
  // changed.
  v.holdsBootVolume = false;
  v.volumesRead = false;
  cases.push_back({"virtual stick, system volumes unknown", v, false});

  for (const Case& c : cases) {
    std::string reason;
    EXPECT_EQ(mayWriteDisk(c.facts, &reason), c.allowed) << c.what;
    // The reason must be empty exactly when writing is allowed, so no refusal goes unexplained.
    EXPECT_EQ(reason.empty(), c.allowed) << c.what << ": " << reason;
  }
}

TEST(WindowsCommandLine, EveryArgumentComesBackAsItWas) {
  const std::vector<std::string> args = {
      "x",        "",           "two words",       "tab\tinside",       "say \"hi\"",
      "\"",       "\\",         "C:\\dir\\",        "C:\\dir with space\\", "a\\\\\"b",
      "\\\\srv\\share\\", "-oC:\\a b\\", "-i!efi/*",  "下载\\文件.iso",       "end\\\\",
  };
  const std::string program = "C:\\Program Files\\7-Zip\\7z.exe";
  // For a\\"b the joiner has to double both backslashes and escape the quote, giving a\\\\\"b, and
  // the splitter has to undo it.
  const std::vector<std::string> words =
      platform::splitWindowsCommandLine(platform::joinWindowsCommandLine(program, args));
  ASSERT_EQ(words.size(), args.size() + 1);
  EXPECT_EQ(words[0], program);
  for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(words[i + 1], args[i]) << "argument " << i;
}

TEST(WindowsCommandLine, PlainWordsStayUnquoted) {
  // The program is quoted even without a space in its path, while arguments are quoted on need.
  // The last one ends in a backslash, which is doubled before its closing quote.
  EXPECT_EQ(platform::joinWindowsCommandLine("C:\\t\\7z.exe", {"x", "-y", "-i!efi/*", "C:\\a b\\"}),
            "\"C:\\t\\7z.exe\" x -y -i!efi/* \"C:\\a b\\\\\"");
}

}  // namespace

// The vendor and product strings of a device descriptor, found by their
// offsets: padded, missing (offset 0 or all ones), cut off by a short answer.
TEST(DeviceDescriptor, VendorAndProductStrings) {
  std::vector<unsigned char> answer(64, 0);
  const char vendor[] = "SanDisk ";
  const char product[] = "Cruzer Blade    ";
  // sizeof counts the closing zero, so the vendor fills bytes 40 to 48 and the product 20 to 36,
  // without overlap.
  std::copy(vendor, vendor + sizeof vendor, answer.begin() + 40);
  std::copy(product, product + sizeof product, answer.begin() + 20);
  using platform::detail::descriptorText;
  EXPECT_EQ(descriptorText(answer.data(), answer.size(), 40), "SanDisk");
  EXPECT_EQ(descriptorText(answer.data(), answer.size(), 20), "Cruzer Blade");
  EXPECT_EQ(descriptorText(answer.data(), answer.size(), 0), "");
  EXPECT_EQ(descriptorText(answer.data(), answer.size(), 0xFFFFFFFFu), "");
  // No zero before the end of what came back: the string ends with the answer.
  EXPECT_EQ(descriptorText(answer.data(), 27, 20), "Cruzer");
  // The offset equals the length, so not one byte of the string came back and the result is empty.
  EXPECT_EQ(descriptorText(answer.data(), 20, 20), "");
}
