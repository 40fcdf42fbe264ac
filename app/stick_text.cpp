/*
 * Builds the texts that name a stick, the longer one starting with the short entry; model, size
 * and disk number always get a line, device and image only when set.
 */
#include "app/stick_text.h"

#include <QStringList>

#include "disk/device_text.h"
#include "platform/system.h"

QString stickEntry(const UsbDeviceRecord& stick) {
  return QString::fromStdString(stickEntryText(stick, platform::systemHasDriveLetters()));
}

QString stickIdentity(const UsbDeviceRecord& stick) {
  QStringList lines{stickEntry(stick)};
  // The space goes in only between two non-empty parts; trimming drops outer padding, so a name of
  // blanks counts as not reported.
  const QString name = QString::fromStdString(stick.vendor + (stick.vendor.empty() || stick.model.empty() ? "" : " ") +
                                              stick.model)
                           .trimmed();
  lines << QStringLiteral("型号：") + (name.isEmpty() ? QStringLiteral("（未报告）") : name);
  // A byte count of 0 falls back to sizeGb, so 14.65 gives "14.65 GiB" without bytes.
  lines << (stick.sizeBytes ? QStringLiteral("容量：%1（%2 字节）")
                                  .arg(QString::fromStdString(sizeText(stick.sizeBytes)))
                                  .arg(stick.sizeBytes)
                            : QStringLiteral("容量：%1 GiB").arg(stick.sizeGb, 0, 'f', 2));
  if (!stick.devicePath.empty()) lines << QStringLiteral("设备：") + QString::fromStdString(stick.devicePath);
  if (!stick.imagePath.empty()) lines << QStringLiteral("映像：") + QString::fromStdString(stick.imagePath);
  lines << QStringLiteral("磁盘编号：%1").arg(stick.diskNumber);
  return lines.join(QLatin1Char('\n'));
}
