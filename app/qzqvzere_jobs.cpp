// Main window: the make and reset commands, the poll timer that moves the
// progress bar, and the update prompt.
#include <QMessageBox>
#include <QTimerEvent>
#include <string>

#include "online/web_link.h"
#include "app/qzqvzere.h"
#include "online/qxstate.h"

namespace {

// The bar never lags more than this many half-percent steps behind the job.
constexpr int kMaxLagX2 = 30;
// A make's bar creeps one percent per tick, a reset's five.
constexpr int kMakeStepX2 = 2;
constexpr int kResetStepX2 = 10;
// What the poll leaves in the percent when it does not write it.
constexpr int kUnwrittenPercent = 95;

const QString kWipeWarning =
    QStringLiteral("警告！此操作将清空U盘中的数据，请确认U盘中重要数据备份完毕后点击“OK”");

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
  return QMessageBox::information(parent, title, text, buttons, defaultButton);
}

// A wipe warning names the stick it is about, so that the user sees which
// stick will be emptied before answering.
QMessageBox::StandardButton askWipe(QWidget* parent, const QString& text, const QString& stick) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("警告"), text, QMessageBox::Ok | QMessageBox::Cancel,
                  parent);
  box.setInformativeText(stick);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

// m:ss, or h:mm:ss from an hour on.
QString clockText(qint64 milliseconds) {
  const qint64 s = milliseconds / 1000;
  if (s >= 3600)
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10,
                                                                                                      QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

void tell(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// The same box with the job's reason behind its "Show Details..." button.
void tell(QWidget* parent, const QString& title, const QString& text, const QString& detail) {
  if (detail.isEmpty()) return tell(parent, title, text);
  QMessageBox box(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
  box.setDefaultButton(QMessageBox::Ok);
  box.setDetailedText(detail);
  box.exec();
}

// Disk number first, then the letter, before every start.
void aimAt(MakeJob& job, const UsbDeviceRecord& stick) {
  job.setDiskNumber(stick.diskNumber);
  job.setDriveLetter(static_cast<char16_t>(static_cast<unsigned char>(stick.letter)));
}

}  // namespace

// --- locking

void QZQVZere::lockControls(bool make) {
  ui.comboBox->setEnabled(false);
  ui.progressBar->setEnabled(true);
  ui.progressBar->setValue(0);
  barValueX2 = 0;
  ui.btnBegin->setEnabled(false);
  ui.btnReset->setEnabled(false);
  if (make) {
    makeClock.start();
    progressStartPercent = -1;
    ui.label_RemainTime->setText(QStringLiteral("已用 ") + clockText(0));
    ui.label_RemainTime->show();
  }
}

void QZQVZere::releaseControls() {
  ui.comboBox->setEnabled(true);
  ui.progressBar->setEnabled(false);
  ui.btnBegin->setEnabled(true);
  ui.btnReset->setEnabled(true);
  ui.label_RemainTime->hide();
}

// --- commands

void QZQVZere::on_btnBegin_clicked() {
  if (deviceCount <= 0) {
    tell(this, QStringLiteral("提示"), QStringLiteral("请插入需要制作的U盘！"));
    return;
  }
  const int i = ui.comboBox->currentIndex();
  if (i < 0 || i >= deviceCount) return;
  // The stick and mode the user confirms are taken now: a device change
  // while the warning is open refills the list, and must not turn the make
  // onto another stick or into another mode.
  const UsbDeviceRecord target = devices[i];
  const QString targetText = ui.comboBox->itemText(i);
  const bool lossless = losslessTest(i);
  losslessMode = lossless;
  if (!lossless && askWipe(this, kWipeWarning, targetText) != QMessageBox::Ok) return;

  losslessMode = lossless;
  aimAt(*job, target);
  if (job->startMake(!lossless) == -1) {
    tell(this, QStringLiteral("提示"), QStringLiteral("制作失败！"));
    return;
  }
  standardRetry = false;
  jobStickText = targetText;
  lockControls(true);
  makeTimerId = startTimer(pollInterval);
  jobRunning = true;
}

void QZQVZere::on_btnReset_clicked() {
  if (deviceCount <= 0) {
    tell(this, QStringLiteral("提示"), QStringLiteral("请插入需要重置的U盘！"));
    return;
  }
  const int i = ui.comboBox->currentIndex();
  if (i < 0 || i >= deviceCount) return;
  const UsbDeviceRecord target = devices[i];  // as for a make: the confirmed stick
  const QString targetText = ui.comboBox->itemText(i);
  losslessMode = losslessTest(i);
  if (askWipe(this, kWipeWarning, targetText) != QMessageBox::Ok) return;

  aimAt(*job, target);
  if (job->startReset() == -1) {
    tell(this, QStringLiteral("提示"), QStringLiteral("重置U盘失败！"));
    return;
  }
  jobStickText = targetText;
  lockControls(false);
  resetTimerId = startTimer(pollInterval);
  jobRunning = true;
}

// --- polling

void QZQVZere::timerEvent(QTimerEvent* event) {
  const int id = event->timerId();
  if (makeTimerId && id == makeTimerId) {
    pollMake();
  } else if (resetTimerId && id == resetTimerId) {
    pollReset();
  } else if (updateTimerId && id == updateTimerId) {
    killTimer(updateTimerId);
    // Cleared so that a later timer given the same id cannot bring the
    // prompt back.
    updateTimerId = 0;
    QString versionName, url;
    if (g_qxState && g_qxState->getUpdate(&versionName, &url)) showUpdatePrompt(versionName, url);
  } else {
    QMainWindow::timerEvent(event);
  }
}

void QZQVZere::pollMake() {
  int percent = kUnwrittenPercent;
  std::string stepText;
  std::string reason;
  const int r = job->poll(&percent, &stepText, nullptr, &reason);

  if (r == -1) {
    killTimer(makeTimerId);
    if (losslessMode && !standardRetry &&
        ask(this, QStringLiteral("错误"),
            QStringLiteral("尝试无损分区失败。是否使用常规方案制作U盘。\r\n注意：使用常规方案将清空U盘数据！"),
            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes &&
        askWipe(this, QStringLiteral("警告！此操作将清空U盘中的数据，请确认U盘中重要数据备份完毕后点击“继续”"),
                jobStickText) == QMessageBox::Ok) {
      // Same target, same lock; the bar goes on from where it stood, the
      // estimate starts again with the new job.
      standardRetry = true;
      progressStartPercent = -1;
      job->startMake(true);
      makeTimerId = startTimer(pollInterval);
      return;
    }
    makeTimerId = 0;
    finishJob(false, QStringLiteral("错误"), QStringLiteral("制作失败"), QString::fromStdString(reason));
    return;
  }
  if (r == 1) {
    killTimer(makeTimerId);
    makeTimerId = 0;
    finishJob(true, QStringLiteral("提示"), QStringLiteral("制作完成"));
    return;
  }

  showMakeTime(percent);
  const int target = 2 * percent;
  if (barValueX2 > target) return;  // one percent ahead at most: wait
  if (barValueX2 < target - kMaxLagX2)
    barValueX2 = target - kMaxLagX2;
  else
    barValueX2 += kMakeStepX2;
  ui.progressBar->setValue(barValueX2 / 2);
  ui.progressBar->repaint();
}

// The time since the make started and, once the job's percent has moved
// from where it first stood, the rest at the pace since then.
void QZQVZere::showMakeTime(int percent) {
  const qint64 now = makeClock.elapsed();
  if (progressStartPercent < 0) {
    progressStartPercent = percent;
    progressStartMs = now;
  }
  QString text = QStringLiteral("已用 ") + clockText(now);
  const int moved = percent - progressStartPercent;
  if (moved > 0 && percent < 100) {
    const qint64 left = (now - progressStartMs) * (100 - percent) / moved;
    text += QStringLiteral("，预计剩余 ") + clockText(left);
  }
  ui.label_RemainTime->setText(text);
}

void QZQVZere::pollReset() {
  int percent = kUnwrittenPercent;
  std::string stepText;
  std::string reason;
  const int r = job->poll(&percent, &stepText, nullptr, &reason);

  if (r == -1 || r == 1) {
    killTimer(resetTimerId);
    resetTimerId = 0;
    if (r == 1)
      finishJob(true, QStringLiteral("提示"), QStringLiteral("重置完成"));
    else
      finishJob(false, QStringLiteral("错误"), QStringLiteral("重置失败"), QString::fromStdString(reason));
    return;
  }
  if (barValueX2 <= 2 * percent) {
    barValueX2 += kResetStepX2;
    ui.progressBar->setValue(barValueX2 / 2);
  }
}

// The end of every job, in this order: controls back, the box, the report,
// and only then the list may be refilled (a device change arriving while
// the box is open must not refill it under the box).
void QZQVZere::finishJob(bool success, const QString& title, const QString& text, const QString& reason) {
  releaseControls();
  tell(this, title, text, reason);
  if (reportMakeResult) reportMakeResult(success);
  jobRunning = false;
  refreshDevices();
}

// --- update prompt

void QZQVZere::showUpdatePrompt(const QString& versionName, const QString& url) {
  if (ask(this, QStringLiteral("更新"), QStringLiteral("发现新版本：") + versionName + QStringLiteral("\r\n是否更新"),
          QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
    openServiceLink(url);
}

void QZQVZere::on_btnUpdate_clicked() {
  QString versionName, url;
  if (g_qxState && g_qxState->getUpdate(&versionName, &url)) {
    showUpdatePrompt(versionName, url);
    return;
  }
  // A check that never got an answer must not read as "up to date".
  const QString text = g_qxState && g_qxState->updateCheckFailed() ? QStringLiteral("检查更新失败，请检查网络连接。")
                                                                   : QStringLiteral("已是最新版本");
  QMessageBox::information(this, QStringLiteral("更新"), text, QMessageBox::Ok, QMessageBox::NoButton);
}
