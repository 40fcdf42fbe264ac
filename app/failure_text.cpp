#include "app/failure_text.h"

#include "maker/make_error.h"
#include "maker/boot_stick_maker.h"

namespace {

// What to do, by what failed.
const char kReinstall[] = "请重新安装本程序后再试。";
const char kCheckStick[] = "请用 chkdsk 检查U盘，或换一个U盘再试。";
const char kReplug[] = "请拔下U盘重新插入后再试；仍然失败请换一个U盘。";
const char kSendLog[] = "请换一个U盘再试；仍然失败请把下面的日志发给我们。";

// The engine's first line without its "（结果代码 N，步骤“…”）" part, which
// the details keep.
QString whatFailed(const std::string& reason) {
  QString first = QString::fromStdString(reason.substr(0, reason.find('\n')));
  const int bracket = first.indexOf(QStringLiteral("（结果代码"));
  if (bracket >= 0) first.truncate(bracket);
  return first.trimmed();
}

QString headlineFor(JobKind kind, int code, const std::string& stepText, const std::string& reason) {
  // Another program held the stick: nothing was written.
  if (BootStickMaker::stickWasInUse(reason))
    return QStringLiteral("U盘正被其他程序使用，U盘未改动。请关闭正在使用U盘的程序（或把U盘拔下重新插入）后再试。");
  switch (code) {
    case MakePackageFailed:
      return QStringLiteral("无法打开安装包，程序文件不完整或已损坏，U盘未改动。") + QString::fromUtf8(kReinstall);
    case MakeNoRoom:
      if (kind == JobKind::LosslessMake)
        return QStringLiteral("U盘现有的分区无法在保留数据的同时腾出启动分区的位置（空闲空间不足，或已有分区占着启动"
                              "分区要用的位置），U盘未改动。");
      return QStringLiteral("U盘容量太小，放不下启动分区，U盘未改动。请换一个容量更大的U盘（至少 2GB）。");
    case MakePartitionTableFailed:
      return QStringLiteral("写入分区表失败。") + QString::fromUtf8(kReplug);
    case MakeBootDataFailed:
      return QStringLiteral("写入启动数据失败。") + QString::fromUtf8(kCheckStick);
    case MakeFormatFailed:
      return QStringLiteral("格式化分区失败。") + QString::fromUtf8(kCheckStick);
    case MakeIsoExtractFailed:
      return QStringLiteral("从安装包中取出启动文件失败，安装包可能已损坏。") + QString::fromUtf8(kReinstall);
    case MakeIsoUnpackFailed:
      return QStringLiteral("向U盘的UEFI启动分区写入启动文件失败。") + QString::fromUtf8(kCheckStick);
    default: {
      QString what = whatFailed(reason);
      if (what.isEmpty()) what = QStringLiteral("操作失败");
      return what + QStringLiteral("。") + QString::fromUtf8(kSendLog);
    }
  }
}

}  // namespace

FailureText describeFailure(JobKind kind, int resultCode, const std::string& stepText, const std::string& reason,
                            const std::string& logPath) {
  FailureText out;
  out.headline = headlineFor(kind, resultCode, stepText, reason);
  out.details = QString::fromStdString(reason);
  if (!logPath.empty()) {
    if (!out.details.isEmpty()) out.details += QStringLiteral("\n\n");
    out.details += QStringLiteral("日志：") + QString::fromStdString(logPath);
  }
  return out;
}
