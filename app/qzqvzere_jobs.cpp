// Main window: the make and reset commands, the poll timer that moves the
// progress bar, and the update prompt.
#include <QMessageBox>
#include <QTimerEvent>
#include <algorithm>
#include <string>

#include "app/failure_text.h"
#include "app/job_boxes.h"
#include "app/qzqvzere.h"
#include "app/stick_text.h"
#include "maker/job_status.h"
#include "maker/make_error.h"
#include "online/qxstate.h"
#include "online/web_link.h"

namespace {

// Where the job publishes no percent (the Windows XP tool), the bar creeps
// one percent per tick towards kUnwrittenPercent, never more than this many
// half-percent steps behind it.
constexpr int kMaxLagX2 = 30;
constexpr int kMakeStepX2 = 2;
constexpr int kUnwrittenPercent = 95;
// What the percent holds when the poll did not write it.
constexpr int kNoPercent = -1;

const QString kWipeWarning =
    QStringLiteral("警告！此操作将清空U盘中的数据，请确认U盘中重要数据备份完毕后点击“OK”");
// A lossless make says what it does before it starts: the files stay, the
// boot parts are written or replaced.
const QString kLosslessQuestion = QStringLiteral(
    "无损制作将保留U盘中的文件，在U盘末尾划出启动分区，并写入（或替换）U盘的启动数据和启动文件。\n"
    "制作过程中请不要拔出U盘。是否开始？");
const QString kLosslessMadeQuestion = QStringLiteral(
    "此U盘已制作过，将更新启动文件，保留数据。\n制作过程中请不要拔出U盘。是否开始？");

// A reset says what it does: the boot parts go, and the data with them.
const QString kResetWarning = QStringLiteral(
    "警告！重置U盘将删除U盘上的启动分区和所有数据，把U盘恢复为一个普通的数据分区。"
    "请确认U盘中重要数据备份完毕后点击“OK”");
// The standard make offered after a failed lossless one asks once more.
const QString kRetryWipeWarning =
    QStringLiteral("警告！此操作将清空U盘中的数据，请确认U盘中重要数据备份完毕后点击“继续”");

// What a made stick or a reset one is good for now.
const QString kMadeNext = QStringLiteral(
    "下一步：把U盘插到要维护的电脑上，开机时从U盘启动（在启动菜单中选择这个U盘）。"
    "U盘的数据分区仍可像普通U盘一样存放文件。");
const QString kResetNext = QStringLiteral("U盘现在只有一个普通的数据分区，可以像普通U盘一样使用。");

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
  return QMessageBox::information(parent, title, text, buttons, defaultButton);
}

// m:ss, or h:mm:ss from an hour on.
QString clockText(qint64 milliseconds) {
  const qint64 s = milliseconds / 1000;
  if (s >= 3600)
    return QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10,
                                                                                                      QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The stick as the list showed it, before every start: the engine finds it
// again and refuses one that is no longer the same.
void aimAt(MakeJob& job, const UsbDeviceRecord& stick) { job.setStick(choiceOf(stick)); }

}  // namespace

// --- locking

void QZQVZere::lockControls(bool make) {
  ui.comboBox->setEnabled(false);
  ui.progressBar->setEnabled(true);
  ui.progressBar->setValue(0);
  barValueX2 = 0;
  lastLeftMs = -1;
  showStep(std::string(), 0);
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

// While a job runs, the line under the bar names its step and percent.
void QZQVZere::showStep(const std::string& stepText, int percent) {
  QString text = QStringLiteral("正在进行：");
  if (!stepText.empty()) text += QString::fromStdString(stepText) + QStringLiteral("（%1%）").arg(percent);
  else text += QStringLiteral("%1%").arg(percent);
  ui.label_3->setText(text);
  ui.label_3->setStyleSheet(QStringLiteral("color: rgb(43, 128, 236);"));
}

// The bar: the job's own percent where the poll gave one, else a creep
// towards kUnwrittenPercent.
void QZQVZere::moveBar(int percent) {
  if (percent != kNoPercent) {
    barValueX2 = 2 * std::max(0, std::min(100, percent));
  } else {
    const int target = 2 * kUnwrittenPercent;
    if (barValueX2 < target - kMaxLagX2)
      barValueX2 = target - kMaxLagX2;
    else if (barValueX2 < target)
      barValueX2 += kMakeStepX2;
  }
  ui.progressBar->setValue(barValueX2 / 2);
  ui.progressBar->repaint();
}

// A job that ended well shows its bar full before the box comes.
void QZQVZere::showFinished() {
  barValueX2 = 200;
  ui.progressBar->setValue(100);
  showStep("完成", 100);
  ui.progressBar->repaint();
  ui.label_3->repaint();
}

// --- commands

bool QZQVZere::toldNoRights() {
  if (!rightsProblem || rightsProblem().empty()) return false;
  if (askRightsAgain) askRightsAgain();
  refreshDevices();
  const std::string rights = rightsProblem();
  if (rights.empty()) return false;
  tell(this, QStringLiteral("提示"), QStringLiteral("未取得管理员权限，无法使用U盘。"), QString::fromStdString(rights));
  return true;
}

void QZQVZere::on_btnBegin_clicked() {
  if (deviceCount <= 0 && toldNoRights()) return;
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
  const bool lossless = losslessTest(i);
  losslessMode = lossless;
  // A package that cannot make the stick is said before anything is asked.
  const std::string packageProblem = job->packageProblem();
  if (!packageProblem.empty()) {
    const FailureText why = describeFailure(JobKind::StandardMake, platform::FailureKind::PackageBad, MakePackageFailed,
                                            kPackageStepText, packageProblem, std::string());
    tellFailure(this, QStringLiteral("制作失败"), stickIdentity(target), why);
    return;
  }
  if (lossless) {
    if (!confirmLossless(this, target.made ? kLosslessMadeQuestion : kLosslessQuestion, stickIdentity(target)))
      return;
  } else if (!confirmWipe(this, kWipeWarning, QStringLiteral("OK"), stickIdentity(target))) {
    return;
  }

  losslessMode = lossless;
  aimAt(*job, target);
  if (job->startMake(!lossless) == StartResult::NotStarted) {
    tellRefusal(QStringLiteral("制作失败！"), target);
    return;
  }
  standardRetry = false;
  jobStick = target;
  lockControls(true);
  makeTimerId = startTimer(pollInterval);
  jobRunning = true;
}

void QZQVZere::on_btnReset_clicked() {
  if (deviceCount <= 0 && toldNoRights()) return;
  if (deviceCount <= 0) {
    tell(this, QStringLiteral("提示"), QStringLiteral("请插入需要重置的U盘！"));
    return;
  }
  const int i = ui.comboBox->currentIndex();
  if (i < 0 || i >= deviceCount) return;
  const UsbDeviceRecord target = devices[i];  // as for a make: the confirmed stick
  losslessMode = losslessTest(i);
  if (!confirmWipe(this, kResetWarning, QStringLiteral("OK"), stickIdentity(target))) return;

  aimAt(*job, target);
  if (job->startReset() == StartResult::NotStarted) {
    tellRefusal(QStringLiteral("重置U盘失败！"), target);
    return;
  }
  jobStick = target;
  lockControls(false);
  resetTimerId = startTimer(pollInterval);
  jobRunning = true;
}

// A job that did not start: why, where the job can say, and the stick. The
// stick may have changed under the list: it is refilled.
void QZQVZere::tellRefusal(const QString& what, const UsbDeviceRecord& stick) {
  const QString why = QString::fromStdString(job->startRefusal());
  tell(this, QStringLiteral("提示"), what, why.isEmpty() ? stickIdentity(stick) : why + QStringLiteral("\n\n") + stickIdentity(stick));
  refreshDevices();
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
  int percent = kNoPercent;
  std::string stepText;
  int code = -1;
  std::string reason;
  const JobState r = job->poll(&percent, &stepText, &code, &reason);

  if (r == JobState::Failed) {
    killTimer(makeTimerId);
    makeTimerId = 0;
    const QString stick = stickIdentity(jobStick);
    const bool lossless = losslessMode && !standardRetry;
    const FailureText why = describeFailure(lossless ? JobKind::LosslessMake : JobKind::StandardMake,
                                            job->failureKind(), code, stepText, reason, job->logPath());
    // The standard make is offered only where it could get past the fault.
    const bool offer = lossless && why.retryHelps;
    if (offer) {
      if (offerStandardMake(this, stick, why) && confirmWipe(this, kRetryWipeWarning, QStringLiteral("继续"), stick)) {
        // Same target, same lock; the bar goes on from where it stood, the
        // estimate starts again with the new job.
        standardRetry = true;
        progressStartPercent = -1;
        lastLeftMs = -1;
        if (job->startMake(true) == StartResult::NotStarted) {
          // Nothing runs that a poll could follow.
          finishJob(false, [&] { tell(this, QStringLiteral("提示"), QStringLiteral("制作失败！"), stick); });
          return;
        }
        makeTimerId = startTimer(pollInterval);
        return;
      }
      // Declined: a stick the failed attempt never wrote to is as it was.
      if (job->leftStickUntouched()) {
        finishJob(false, [&] { tell(this, QStringLiteral("提示"), QStringLiteral("已取消，U盘未改动"), stick); });
        return;
      }
    }
    finishJob(false, [&] { tellFailure(this, QStringLiteral("制作失败"), stick, why); });
    return;
  }
  if (r == JobState::Succeeded) {
    killTimer(makeTimerId);
    makeTimerId = 0;
    showFinished();
    finishJob(true, [&] { tellDone(this, QStringLiteral("制作完成"), stickIdentity(jobStick), kMadeNext); });
    return;
  }

  moveBar(percent);
  showStep(stepText, barValueX2 / 2);
  showMakeTime(barValueX2 / 2);
}

// The time since the make started and, once the job's percent has moved
// from where it first stood, the rest. The job's percents are the steps'
// shares of a make's measured time, so the rest is the time per percent so
// far times the percents to go. The estimate never grows: a new one longer
// than the last one less the time since is cut to that.
void QZQVZere::showMakeTime(int percent) {
  const qint64 now = makeClock.elapsed();
  if (progressStartPercent < 0) {
    progressStartPercent = percent;
    progressStartMs = now;
  }
  QString text = QStringLiteral("已用 ") + clockText(now);
  const int moved = percent - progressStartPercent;
  if (moved > 0 && percent < 100) {
    qint64 left = (now - progressStartMs) * (100 - percent) / moved;
    if (lastLeftMs >= 0) left = std::min(left, lastLeftMs - (now - lastLeftAtMs));
    lastLeftMs = std::max<qint64>(0, left);
    lastLeftAtMs = now;
    text += lastLeftMs >= 1000 ? QStringLiteral("，预计剩余 ") + clockText(lastLeftMs) : QStringLiteral("，即将完成");
  }
  ui.label_RemainTime->setText(text);
}

void QZQVZere::pollReset() {
  int percent = kNoPercent;
  std::string stepText;
  int code = -1;
  std::string reason;
  const JobState r = job->poll(&percent, &stepText, &code, &reason);

  if (r != JobState::Running) {
    killTimer(resetTimerId);
    resetTimerId = 0;
    const QString stick = stickIdentity(jobStick);
    if (r == JobState::Succeeded) {
      showFinished();
      finishJob(true, [&] { tellDone(this, QStringLiteral("重置完成"), stick, kResetNext); });
    } else {
      const FailureText why = describeFailure(JobKind::Reset, job->failureKind(), code, stepText, reason, job->logPath());
      finishJob(false, [&] { tellFailure(this, QStringLiteral("重置失败"), stick, why); });
    }
    return;
  }
  moveBar(percent);
  showStep(stepText, barValueX2 / 2);
}

// The end of every job, in this order: controls back, the box, the report,
// and only then the list may be refilled (a device change arriving while
// the box is open must not refill it under the box).
void QZQVZere::finishJob(bool success, const std::function<void()>& showBox) {
  releaseControls();
  showBox();
  showLosslessHint();  // the job's last step stood under the bar until now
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

// The button says so while the check waits for its answer.
void QZQVZere::showUpdateCheckState() {
  const bool pending = g_qxState && g_qxState->updateCheckPending();
  ui.btnUpdate->setText(pending ? QStringLiteral("正在检查更新...") : QStringLiteral("检查更新"));
}

// What the check found: an offer, nothing newer, or no answer.
void QZQVZere::showUpdateAnswer() {
  QString versionName, url;
  if (g_qxState && g_qxState->getUpdate(&versionName, &url)) {
    showUpdatePrompt(versionName, url);
    return;
  }
  const QString text = g_qxState && g_qxState->updateCheckFailed() ? QStringLiteral("检查更新失败，请检查网络连接。")
                                                                   : QStringLiteral("已是最新版本");
  QMessageBox::information(this, QStringLiteral("更新"), text, QMessageBox::Ok, QMessageBox::NoButton);
}

void QZQVZere::updateCheckEnded() {
  showUpdateCheckState();
  if (!updateAnswerWanted) return;
  updateAnswerWanted = false;
  showUpdateAnswer();
}

void QZQVZere::on_btnUpdate_clicked() {
  // A check still out, or one that failed and is asked again, answers when
  // its reply comes.
  if (g_qxState && !g_qxState->getUpdate(nullptr, nullptr) &&
      (g_qxState->updateCheckPending() || g_qxState->updateCheckFailed())) {
    g_qxState->checkUpdate();
    updateAnswerWanted = true;
    showUpdateCheckState();
    return;
  }
  showUpdateAnswer();
}
