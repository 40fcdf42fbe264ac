#pragma once
// What the window needs from a make or reset job: the target, the two starts
// and the poll. The window drives BootStickMaker through this seam so that a
// scripted job can stand in for it in tests.
#include <string>

#include "maker/job_state.h"
#include "maker/stick_choice.h"
#include "platform/failure_kind.h"

class BootStickMaker;

class MakeJob {
 public:
  virtual ~MakeJob() = default;
  // The stick the user chose in the list, before each start.
  virtual void setStick(const StickChoice& stick) = 0;
  virtual StartResult startMake(bool standard) = 0;
  virtual StartResult startReset() = 0;
  // reason: why the job failed, for the failure box's detailed text.
  virtual JobState poll(int* percent, std::string* stepText, int* resultCode, std::string* reason) = 0;
  // The latest job's log, named in the failure box's details; none unless
  // the job keeps one.
  virtual std::string logPath() const { return std::string(); }
  // Why the last start was refused, in the user's words, when the job can
  // tell (the engine helper says why); empty otherwise.
  virtual std::string startRefusal() const { return std::string(); }
  // Whether the job that just ended left the stick as the user had it (from
  // the job's report); a job that cannot tell says no.
  virtual bool leftStickUntouched() const { return false; }
  // What is wrong with the package a make would take, before the user is
  // asked to confirm it: empty when it is usable (and for a job that cannot
  // tell), else why, in the user's words.
  virtual std::string packageProblem() const { return std::string(); }
  // What kind of fault the job that just ended failed with (from the job's
  // report), which chooses the advice and whether a retry is offered.
  virtual platform::FailureKind failureKind() const { return platform::FailureKind::Unknown; }
};

// The real job: forwards every call to the window's BootStickMaker.
class MakerJob : public MakeJob {
 public:
  explicit MakerJob(BootStickMaker& maker) : maker_(maker) {}
  void setStick(const StickChoice& stick) override;
  StartResult startMake(bool standard) override;
  StartResult startReset() override;
  JobState poll(int* percent, std::string* stepText, int* resultCode, std::string* reason) override;
  std::string logPath() const override;
  bool leftStickUntouched() const override;
  platform::FailureKind failureKind() const override;
  std::string packageProblem() const override;

 private:
  BootStickMaker& maker_;
};
