// Main window: the stick list, its lossless indication and its refill on
// device changes.
#include "app/qzqvzere.h"
#include "app/stick_text.h"
#include "disk/device_text.h"
#include "platform/system.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

bool QZQVZere::losslessTest(int index) const {
  return devices[index].losslessOk != 0 && !platform::isWindowsXp();
}

// The same stick as far as the list can tell: a refill must not move the
// selection onto another stick, which the next press would wipe.
static bool sameStick(const UsbDeviceRecord& a, const UsbDeviceRecord& b) {
  return a.diskNumber == b.diskNumber && a.sizeGb == b.sizeGb && a.label == b.label && a.vendor == b.vendor &&
         a.model == b.model && a.devicePath == b.devicePath && a.imagePath == b.imagePath;
}

void QZQVZere::refreshDevices() {
  if (jobRunning) return;
  const int selected = ui.comboBox->currentIndex();
  const bool hadSelection = selected >= 0 && selected < deviceCount;
  const UsbDeviceRecord previous = hadSelection ? devices[selected] : UsbDeviceRecord();
  deviceCount = deviceLister ? deviceLister(devices, kMaxDevices) : 0;
  if (deviceCount < 0) deviceCount = 0;
  if (deviceCount > kMaxDevices) deviceCount = kMaxDevices;

  ui.comboBox->clear();
  if (deviceCount == 0) {
    // No stick may mean no rights to see it: that is said, not "plug one in".
    const std::string rights = rightsProblem ? rightsProblem() : std::string();
    if (!rights.empty()) {
      ui.comboBox->addItem(QStringLiteral("未取得管理员权限，点击“一键制作”重新询问"));
      ui.comboBox->setToolTip(QString::fromStdString(rights));
      // Its first sentence under the list; the whole of it in the tooltip
      // and in the box the button brings.
      const QString all = QString::fromStdString(rights);
      const int stop = all.indexOf(QChar(0x3002));  // "。"
      ui.label_3->setText(stop > 0 ? all.left(stop + 1) : all);
      ui.label_3->setToolTip(all);
      ui.label_3->setStyleSheet(QStringLiteral("color: rgb(255, 103, 103);"));
      return;
    }
    ui.comboBox->addItem(QString::fromUtf8(kNoStickText));
    // No stick, nothing to warn about.
    ui.label_3->clear();
    ui.comboBox->setToolTip(QString());
    return;
  }
  int keep = 0;
  for (int i = 0; i < deviceCount; ++i) {
    ui.comboBox->addItem(stickEntry(devices[i]));
    ui.comboBox->setItemData(i, stickIdentity(devices[i]), Qt::ToolTipRole);
    if (hadSelection && keep == 0 && sameStick(devices[i], previous)) keep = i;
  }
  ui.comboBox->setCurrentIndex(keep);
  losslessMode = losslessTest(keep);
  showLosslessHint();
}

void QZQVZere::on_comboBox_currentIndexChanged(int) {
  const int i = ui.comboBox->currentIndex();
  if (i < 0 || i >= deviceCount) return;
  losslessMode = losslessTest(i);
  showLosslessHint();
}

void QZQVZere::showLosslessHint() {
  // The closed list names the chosen stick in full as well.
  const int i = ui.comboBox->currentIndex();
  ui.comboBox->setToolTip(i >= 0 && i < deviceCount ? stickIdentity(devices[i]) : QString());
  if (losslessMode) {
    ui.btnBegin->setText(QStringLiteral("无损制作"));
    ui.label_3->setText(QStringLiteral("提示：此U盘支持无损制作，制作过程中不会影响已有数据！"));
    ui.label_3->setStyleSheet(QStringLiteral("color: rgb(43, 128, 236);"));
  } else {
    ui.btnBegin->setText(QStringLiteral("一键制作"));
    ui.label_3->setText(QStringLiteral("提示：此U盘暂不支持无损制作，继续操作将清空U盘数据，请备份数据后继续！"));
    ui.label_3->setStyleSheet(QStringLiteral("color: rgb(255, 103, 103);"));
  }
}

bool QZQVZere::nativeEvent(const QByteArray& eventType, void* message, long* result) {
  Q_UNUSED(result);
#ifdef Q_OS_WIN
  if (eventType != "windows_generic_MSG") return false;
  // Every device-change notice refills the list, whatever it announces.
  if (static_cast<MSG*>(message)->message == WM_DEVICECHANGE) refreshDevices();
#else
  // Elsewhere the device watch announces changes.
  Q_UNUSED(eventType);
  Q_UNUSED(message);
#endif
  return false;
}
