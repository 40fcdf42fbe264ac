// The engine finds the chosen stick again before its first write: a stick
// that is no longer the one chosen (the image replaced by another of the
// same size at the same path, the image grown, a place no stick is at) is
// refused with a reason in the user's words, and no byte of it changes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "maker/boot_stick_maker.h"
#include "tests/make/make_test_support.h"

namespace {

using maketest::kMiB;

class ChosenStickTest : public maketest::StickTest {};

TEST_F(ChosenStickTest, AStickNoLongerTheOneChosenIsRefusedBeforeAnyWrite) {
  const std::string other = dir.file("other.img");
  struct Case {
    const char* name;
    // Changes the image between the choice and the start.
    std::function<bool()> change;
    const char* why;
  } cases[] = {
      // Attached again, the image may get another loop device than it had
      // (other tests take loop devices meanwhile): then the number the
      // choice names is another device's.
      {"another image of the same size at the same path",
       [&] { return maketest::makeShopStick(other, 128 * kMiB) && std::rename(other.c_str(), img.c_str()) == 0; },
       "映像文件已换成另一个|不是同一个U盘"},
      {"the image grown", [&] { return truncate(img.c_str(), 192 * kMiB) == 0; }, "大小不同|不是同一个U盘"},
  };
  for (const Case& c : cases) {
    for (const bool make : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (make ? ", make" : ", reset"));
      ASSERT_TRUE(maketest::makeShopStick(img, 128 * kMiB));
      StickChoice chosen;
      {
        testsupport::VirtualStick stick(img);
        ASSERT_GE(stick.number(), 0) << stick.error();
        chosen = choiceOf(maketest::stickRecord(stick.number()));
        ASSERT_GT(chosen.imageFile, 0u);
      }
      ASSERT_TRUE(c.change());
      const std::string before = maketest::imageDigest(img);
      testsupport::VirtualStick stick(img);
      ASSERT_GE(stick.number(), 0) << stick.error();

      BootStickMaker maker;
      maker.setArchivePath(maketest::demoPackage());
      maker.setStick(chosen);
      EXPECT_EQ(make ? maker.startMake(true) : maker.startReset(), StartResult::NotStarted);
      int code = 0;
      std::string reason;
      EXPECT_EQ(maker.poll(nullptr, nullptr, &code, &reason), JobState::Failed);
      const std::string why = c.why;
      const size_t bar = why.find('|');
      EXPECT_TRUE(reason.find(why.substr(0, bar)) != std::string::npos ||
                  reason.find(why.substr(bar + 1)) != std::string::npos)
          << reason;
      EXPECT_NE(reason.find("未做任何改动"), std::string::npos) << reason;
      EXPECT_TRUE(maker.leftStickUntouched());
      EXPECT_EQ(maker.failureKind(), platform::FailureKind::StickRemoved);
      EXPECT_EQ(maketest::imageDigest(img), before);
    }
  }
}

}  // namespace
