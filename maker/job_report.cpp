/*
 * Settles what a job says about its failure. The first one fixes code, kind and detail; later ones
 * only collect as clean-up lines. A refusal takes the same path and, when it comes first, also
 * marks the stick as untouched. The text is put together from these fields on request.
 */
#include "maker/job_report.h"

#include "platform/error.h"
#include "platform/stick_hold.h"

namespace {

// How long a fault on the held stick may come before the system has taken a
// pulled stick away.
constexpr unsigned kPullGraceMs = 500;

}  // namespace

platform::FailureKind failureKindOfCode(MakeError code) {
  using platform::FailureKind;
  switch (code) {
    case MakeOk: return FailureKind::Unknown;
    case MakeNoRoom: return FailureKind::NoRoom;
    case MakePackageFailed:
    case MakeIsoExtractFailed: return FailureKind::PackageBad;
    case MakeFormatFailed:
    case MakeIsoUnpackFailed: return FailureKind::ToolFailed;
    case MakePartitionTableFailed:
    case MakeBootDataFailed: return FailureKind::DeviceError;
  }
  return FailureKind::Unknown;
}

MakeError JobReport::fail(MakeError code, const std::string& detail, platform::FailureKind kind) {
  if (code == MakeOk) return code_;
  // A clean-up step that fails with its own code, say MakeFormatFailed after MakeNoRoom, only
  // becomes a further line; the job still returns MakeNoRoom.
  if (code_ != MakeOk) {
    cleanupFailed(detail);
    return code_;
  }
  code_ = code;
  // The caller's kind wins, being closer to the cause; the code is the fallback: MakeFormatFailed
  // with Unknown becomes ToolFailed.
  kind_ = kind != platform::FailureKind::Unknown ? kind : failureKindOfCode(code);
  detail_ = detail;
  // A stick pulled out fails whatever step runs: a transfer, an outside
  // program, a check after it. Whatever the step saw, the user is told the
  // stick went away.
  if (kind_ != platform::FailureKind::StickRemoved && stickHeld_ &&
      platform::heldStickRemoved(kPullGraceMs))
    kind_ = platform::FailureKind::StickRemoved;
  // Tests for the text at position 0 only, so a detail that already opens with it does not get it
  // twice.
  if (kind_ == platform::FailureKind::StickRemoved && detail_.rfind(kStickRemovedText, 0) != 0)
    detail_ = std::string(kStickRemovedText) + "\n" + detail_;
  return code_;
}

MakeError JobReport::failHere(MakeError code) {
  return fail(code, platform::lastError(), platform::lastErrorKind());
}

MakeError JobReport::refuse(MakeError code, const std::string& detail, platform::FailureKind kind) {
  // Taken before fail sets code_: a refusal after an earlier failure must not claim that the stick
  // was left alone.
  const bool first = code_ == MakeOk;
  fail(code, detail, kind);
  if (first) untouched_ = true;
  return code_;
}

MakeError JobReport::refuseHere(MakeError code) {
  return refuse(code, platform::lastError(), platform::lastErrorKind());
}

void JobReport::cleanupFailed(const std::string& detail) {
  cleanup_.push_back(detail.empty() ? std::string("(no detail)") : detail);
}

std::string JobReport::reason(const std::string& stepText) const {
  if (code_ == MakeOk) return std::string();
  std::string reason = makeErrorText(code_);
  reason += "（结果代码 " + std::to_string(code_);
  if (!stepText.empty()) reason += "，步骤“" + stepText + "”";
  reason += "）";
  const std::string details = detailLines();
  if (!details.empty()) reason += "\n" + details;
  return reason;
}

std::string JobReport::detailLines() const {
  std::string lines = detail_;
  // No line break while lines is still empty, so a failure without detail does not begin with a
  // blank line.
  for (const std::string& c : cleanup_) {
    if (!lines.empty()) lines += "\n";
    lines += std::string(kCleanupFailedText) + c;
  }
  return lines;
}
