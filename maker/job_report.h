#pragma once
// What one make or reset did, as a value the procedure fills as it goes and
// hands on when the job ends: the result code, the layer's detail of the
// failure taken where the step failed, the failures of the clean-up after
// it, whether the stick was left as the user had it, and the outside
// programs the job ran. The job status, the job log, the command line and
// the window all read the reason from here.
#include <string>
#include <vector>

#include "maker/make_error.h"
#include "platform/failure_kind.h"

class JobReport {
 public:
  MakeError code() const { return code_; }
  bool failed() const { return code_ != MakeOk; }
  // The kind of the first failure: as the layer saw it where it could tell,
  // else the one the failed step stands for (failureKindOfCode).
  platform::FailureKind kind() const { return kind_; }

  // A step failed. The job's first failure stays its code, kind and detail: a
  // later one (a clean-up's) only adds a line. Returns the job's code.
  MakeError fail(MakeError code, const std::string& detail,
                 platform::FailureKind kind = platform::FailureKind::Unknown);
  // The same with the layer's word and kind on the call that just failed.
  MakeError failHere(MakeError code);
  // A step refused before anything was written to the stick.
  MakeError refuse(MakeError code, const std::string& detail,
                   platform::FailureKind kind = platform::FailureKind::Unknown);
  // The same with the layer's word and kind on the call that just failed.
  MakeError refuseHere(MakeError code);
  // The clean-up after a failure failed too: a further line of the reason.
  void cleanupFailed(const std::string& detail);

  // The job holds its stick, right before its first write.
  void markStickHeld() { stickHeld_ = true; }
  // True while nothing has been written to the stick by this job's
  // decision: a job refused before its first write, or one that never held
  // the stick.
  bool untouched() const { return untouched_ || !stickHeld_; }

  void addProgram(const std::string& line) { programs_.push_back(line); }
  const std::vector<std::string>& programs() const { return programs_; }

  // "<what failed>（结果代码 N，步骤“<step>”）", the layer's detail on the lines
  // below, then one line for each failed clean-up. Empty while nothing failed.
  std::string reason(const std::string& stepText) const;
  // The layer's detail and the clean-up lines alone, one a line.
  std::string detailLines() const;

 private:
  MakeError code_ = MakeOk;
  platform::FailureKind kind_ = platform::FailureKind::Unknown;
  std::string detail_;
  std::vector<std::string> cleanup_;
  bool untouched_ = false;
  bool stickHeld_ = false;
  std::vector<std::string> programs_;
};

// The kind a failed step stands for when the layer did not tell one.
platform::FailureKind failureKindOfCode(MakeError code);

// The first line of the detail of a job whose stick went away.
constexpr char kStickRemovedText[] = "U盘已被拔出（或断开连接），制作没有完成：请重新插入U盘，再制作一次。";

// "清理时也失败：" — what a failed clean-up's line begins with.
constexpr char kCleanupFailedText[] = "清理时也失败：";
