/*
 * Turns a job's fault kind, result code and reason into the text for a failure box.
 * describeFailure is the one entry and keeps no state. The kind picks the headline first; where it
 * tells too little, byStep goes by the result code, and for a code it has no words for it falls
 * back on the reason's own first line. The details take the whole reason, so what the headline
 * cuts off can still be read there.
 */
#include "app/failure_text.h"

#include <QFileInfo>

#include "maker/make_error.h"

namespace {

using platform::FailureKind;

// What to do, by what failed.
const char kReinstall[] = "请重新安装本程序后再试。";
// Whole sentences, appended straight after a headline that already ends in its own full stop.
const char kReplug[] = "请拔下U盘重新插入后再试；仍然失败请换一个U盘。";
const char kSendLog[] = "请换一个U盘再试；仍然失败请把下面的日志发给我们。";

// The engine's first line without its "（结果代码 N，步骤“…”）" part, which
// the details keep.
QString whatFailed(const std::string& reason) {
  // With no line break find() gives npos, and substr then takes the whole reason; an empty reason
  // comes out as an empty string.
  QString first = QString::fromStdString(reason.substr(0, reason.find('\n')));
  // For example "写入失败（结果代码 5，步骤“甲”）" is cut at the full-width bracket and leaves "写入失败". The match
  // depends on this exact wording, so a change to how the reason is built must be made here too.
  const int bracket = first.indexOf(QStringLiteral("（结果代码"));
  if (bracket >= 0) first.truncate(bracket);
  return first.trimmed();
}

// The step's own words where the kind tells no more than that it failed.
QString byStep(int code, const std::string& reason) {
  switch (code) {
    case MakePartitionTableFailed:
      return QStringLiteral("写入分区表失败。") + QString::fromUtf8(kReplug);
    case MakeBootDataFailed:
      return QStringLiteral("写入启动数据失败。") + QString::fromUtf8(kReplug);
    case MakeFormatFailed:
      return QStringLiteral("格式化分区失败。") + QString::fromUtf8(kSendLog);
    case MakeIsoExtractFailed:
      return QStringLiteral("从安装包中取出启动文件失败，安装包可能已损坏。") + QString::fromUtf8(kReinstall);
    case MakeIsoUnpackFailed:
      return QStringLiteral("向U盘的UEFI启动分区写入启动文件失败。") + QString::fromUtf8(kSendLog);
    default: {
      QString what = whatFailed(reason);
      if (what.isEmpty()) what = QStringLiteral("操作失败");
      return what + QStringLiteral("。") + QString::fromUtf8(kSendLog);
    }
  }
}

// Several of these sentences tell the user that the stick was not changed. A kind may be given
// such a sentence only if it is reported before the first write.
QString headlineFor(JobKind job, FailureKind kind, int code, const std::string& reason) {
  switch (kind) {
    case FailureKind::WriteProtected:
      return QStringLiteral("U盘处于写保护状态，无法写入，U盘未改动。请关闭U盘上的写保护开关（或换一个U盘）后再试。");
    case FailureKind::InUse:
      return QStringLiteral("U盘正被其他程序使用，U盘未改动。请关闭正在使用U盘的程序（或把U盘拔下重新插入）后再试。");
    case FailureKind::NoRoom:
      if (job == JobKind::LosslessMake)
        return QStringLiteral("U盘现有的分区无法在保留数据的同时腾出启动分区的位置（空闲空间不足，或已有分区占着启动"
                              "分区要用的位置），U盘未改动。");
      // Here the result code separates a stick too small for the boot partition from files that
      // did not fit; the second sentence does not say the stick is unchanged.
      if (code == MakeNoRoom)
        return QStringLiteral("U盘容量太小，放不下启动分区，U盘未改动。请换一个容量更大的U盘（至少 2GB）。");
      return QStringLiteral("U盘空间不足，放不下启动文件。请换一个容量更大的U盘（至少 2GB）。");
    case FailureKind::PackageBad:
      // Failed extraction gets the step's sentence, which makes no promise about the stick, unlike
      // the line below.
      if (code == MakeIsoExtractFailed) return byStep(code, reason);
      return QStringLiteral("无法打开安装包，程序文件不完整或已损坏，U盘未改动。") + QString::fromUtf8(kReinstall);
    case FailureKind::StickRemoved:
      return QStringLiteral("U盘已被拔出，操作没有完成。请重新插入U盘后再做一次。");
    case FailureKind::DeviceError:
      return QStringLiteral("读写U盘时出错，U盘可能已损坏。") + QString::fromUtf8(kReplug);
    case FailureKind::NoRights:
      return QStringLiteral("没有写入U盘的权限，U盘未改动。请关闭本程序，重新打开并在询问时输入密码后再试。");
    case FailureKind::VolumeDamaged:
      return QStringLiteral("U盘上的数据卷不完整，不能保留着数据制作，U盘未改动。请先修复它（Windows 上用“检查磁盘”，"
                            "Linux 上用 ntfsfix），或者先备份数据，再用常规制作（会清除U盘上的全部数据）。");
    case FailureKind::ToolFailed:
    case FailureKind::Unknown:
      break;
  }
  // ToolFailed and Unknown end here, since they say nothing about the cause.
  return byStep(code, reason);
}

// False for faults a standard make would meet just the same, such as a write-protected stick or
// the same bad package. NoRoom and VolumeDamaged are true because wiping the stick does away with
// the old layout and the damaged volume.
bool retryCanHelp(FailureKind kind) {
  switch (kind) {
    case FailureKind::WriteProtected:
    case FailureKind::InUse:
    case FailureKind::PackageBad:
    case FailureKind::StickRemoved:
    case FailureKind::NoRights:
      return false;
    case FailureKind::NoRoom:
    case FailureKind::VolumeDamaged:
    case FailureKind::DeviceError:
    case FailureKind::ToolFailed:
    case FailureKind::Unknown:
      return true;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new kind is not handled.
  return false;
}

}  // namespace

FailureText describeFailure(JobKind job, FailureKind kind, int resultCode, const std::string& stepText,
                            const std::string& reason, const std::string& logPath) {
  (void)stepText;
  FailureText out;
  out.headline = headlineFor(job, kind, resultCode, reason);
  out.retryHelps = retryCanHelp(kind);
  out.details = QString::fromStdString(reason);
  // Without a log path logFolder stays empty, and tellFailure then shows no button for opening it.
  // With reason "A" and log "/tmp/x/job.log" the details read "A", a blank line and the path, and
  // the folder is "/tmp/x".
  if (!logPath.empty()) {
    if (!out.details.isEmpty()) out.details += QStringLiteral("\n\n");
    out.details += QStringLiteral("日志：") + QString::fromStdString(logPath);
    out.logFolder = QFileInfo(QString::fromStdString(logPath)).absolutePath();
  }
  return out;
}
