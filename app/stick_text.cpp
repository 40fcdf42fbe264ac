#include "app/stick_text.h"

#include <QStringList>

#include "disk/device_text.h"
#include "platform/system.h"

QString stickEntry(const UsbDeviceRecord& stick) {
  return QString::fromStdString(stickEntryText(stick, platform::systemHasDriveLetters()));
}

QString stickIdentity(const UsbDeviceRecord& stick) {
  QStringList lines{stickEntry(stick)};
  lines << QStringLiteral("容量：%1 GB").arg(stick.sizeGb, 0, 'f', 2);
  lines << QStringLiteral("磁盘编号：%1").arg(stick.diskNumber);
  return lines.join(QLatin1Char('\n'));
}
