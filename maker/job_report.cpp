#include "maker/job_report.h"

#include "platform/error.h"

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
  if (code_ != MakeOk) {
    cleanupFailed(detail);
    return code_;
  }
  code_ = code;
  kind_ = kind != platform::FailureKind::Unknown ? kind : failureKindOfCode(code);
  detail_ = detail;
  return code_;
}

MakeError JobReport::failHere(MakeError code) {
  return fail(code, platform::lastError(), platform::lastErrorKind());
}

MakeError JobReport::refuse(MakeError code, const std::string& detail, platform::FailureKind kind) {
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
  for (const std::string& c : cleanup_) {
    if (!lines.empty()) lines += "\n";
    lines += std::string(kCleanupFailedText) + c;
  }
  return lines;
}
