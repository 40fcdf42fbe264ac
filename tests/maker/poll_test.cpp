// The progress protocol between a worker thread and BootStickMaker::poll.
#include <gtest/gtest.h>

#include <future>

#include "maker/boot_stick_maker.h"
#include "maker/job_status.h"
#include "maker/make_error.h"

namespace {

// A worker that runs one step, then waits for the test before it ends.
struct GatedWorker {
  std::promise<void> release;
  std::promise<void> stepped;
  std::promise<void> done;

  std::function<void()> procedure(int failure) {
    auto releaseFuture = std::make_shared<std::shared_future<void>>(release.get_future().share());
    return [this, failure, releaseFuture] {
      publishStep("创建分区", 10);
      stepped.set_value();
      releaseFuture->wait();
      if (failure) {
        failJob(failure);
      } else {
        publishStep("完成", 100);
        endJob();
      }
      done.set_value();
    };
  }
};

struct PollResult {
  JobState state;
  int percent;
  std::string text;
  int code;
};

PollResult pollAll(BootStickMaker& maker) {
  PollResult r{};
  r.state = maker.poll(&r.percent, &r.text, &r.code);
  return r;
}

TEST(JobPoll, FollowsAJobFromStartToItsEnd) {
  BootStickMaker maker;

  // A failed job...
  GatedWorker first;
  ASSERT_TRUE(startWorker(first.procedure(MakeBootDataFailed)));
  first.stepped.get_future().wait();
  PollResult r = pollAll(maker);
  EXPECT_EQ(r.state, JobState::Running);
  EXPECT_EQ(r.percent, 10);
  EXPECT_EQ(r.text, "创建分区");
  EXPECT_EQ(r.code, 0);
  first.release.set_value();
  first.done.get_future().wait();
  r = pollAll(maker);
  EXPECT_EQ(r.state, JobState::Failed);
  EXPECT_EQ(r.code, MakeBootDataFailed);
  EXPECT_EQ(r.percent, 10);  // the last step reached stays
  EXPECT_EQ(r.text, "创建分区");
  EXPECT_EQ(maker.poll(nullptr, nullptr, nullptr), JobState::Failed);

  // ...is forgotten the moment the next one starts, before its thread has run.
  GatedWorker second;
  auto gate = std::make_shared<std::promise<void>>();
  auto inner = second.procedure(0);
  ASSERT_TRUE(startWorker([gate, inner] {
    gate->get_future().wait();
    inner();
  }));
  r = pollAll(maker);
  EXPECT_EQ(r.state, JobState::Running);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.percent, 0);
  EXPECT_EQ(r.text, "");
  gate->set_value();
  second.stepped.get_future().wait();
  second.release.set_value();
  second.done.get_future().wait();
  r = pollAll(maker);
  EXPECT_EQ(r.state, JobState::Succeeded);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.percent, 100);
  EXPECT_EQ(r.text, "完成");
}

TEST(JobPoll, AFailureIsNeverSeenAsSuccess) {
  // The worker sets its code and clears busy in one step; polls racing it see
  // either a running job or the failure, never a clean end.
  BootStickMaker maker;
  for (int round = 0; round < 200; ++round) {
    std::promise<void> go;
    auto goFuture = go.get_future().share();
    ASSERT_TRUE(startWorker([goFuture] {
      goFuture.wait();
      failJob(MakeFormatFailed);
    }));
    go.set_value();
    JobState state;
    while ((state = maker.poll(nullptr, nullptr, nullptr)) == JobState::Running) {
    }
    ASSERT_EQ(state, JobState::Failed) << "round " << round;
  }
}

TEST(JobPoll, KeepsTheTargetAndFindsItsFilesBesideTheExecutable) {
  BootStickMaker maker;
  EXPECT_TRUE(maker.stick().empty());
  StickChoice chosen;
  chosen.devicePath = "/dev/sdq";
  chosen.sizeBytes = 8000000000;
  maker.setStick(chosen);
  EXPECT_EQ(maker.stick().devicePath, "/dev/sdq");
  EXPECT_EQ(maker.stick().sizeBytes, 8000000000u);
  // The package and the XP tool are looked for beside the executable.
  EXPECT_NE(maker.archivePath().find("/ZQV"), std::string::npos) << maker.archivePath();
  EXPECT_EQ(maker.toolPath().substr(maker.toolPath().size() - 7), "ZQV.dll");
}

}  // namespace
