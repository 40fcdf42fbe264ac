#include "app/device_text.h"

QString deviceEntryText(const UsbDeviceRecord& record) {
  const QString letter(QChar(record.letter));
  const QString disk = QString::number(record.diskNumber);
  const QString size = QString::number(record.sizeGb, 'f', 2);
  // One multi-argument arg() call: a label holding "%1" stays as it is.
  if (record.label.empty())
    return QStringLiteral("%1:\\(hd%2) 可移动磁盘 (%3GB)").arg(letter, disk, size);
  return QStringLiteral("%1:\\(hd%2) %3 (%4GB)").arg(letter, disk, QString::fromStdString(record.label), size);
}
