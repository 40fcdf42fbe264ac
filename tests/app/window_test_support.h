#pragma once
// Helpers for the window tests: a hand that answers message boxes, a
// scripted job in place of the maker, and a recorder for opened URLs.
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QList>
#include <QMap>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/make_job.h"
#include "disk/usb_device_record.h"

// Answers every modal message box that comes up, in order, with the next
// queued button (Escape when none is queued), and records what each showed.
class BoxAnswerer : public QObject {
  Q_OBJECT
 public:
  struct Box {
    QString title;
    QString text;
    QString informativeText;
    QString detailedText;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool hadParent = false;
    QMessageBox::StandardButton escapeButton = QMessageBox::NoButton;
    // The caption of each standard button, as the user reads it.
    QMap<QMessageBox::StandardButton, QString> captions;
  };

  BoxAnswerer() {
    connect(&timer_, &QTimer::timeout, this, &BoxAnswerer::look);
    timer_.start(2);
  }

  void queue(QMessageBox::StandardButton button) { answers_.push_back(button); }
  // Runs while a box is open, before it is answered (a device change under a box).
  std::function<void(const Box&)> whileOpen;
  const QList<Box>& seen() const { return seen_; }
  QStringList texts() const {
    QStringList out;
    for (const Box& b : seen_) out << b.text;
    return out;
  }
  void clear() { seen_.clear(); }
  int unanswered() const { return static_cast<int>(answers_.size()); }

 private slots:
  void look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box == last_) return;
    last_ = box;
    Box b;
    b.title = box->windowTitle();
    b.text = box->text();
    b.informativeText = box->informativeText();
    b.detailedText = box->detailedText();
    b.buttons = box->standardButtons();
    b.defaultButton = box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton;
    b.icon = box->icon();
    b.hadParent = box->parentWidget() != nullptr;
    b.escapeButton = box->escapeButton() ? box->standardButton(box->escapeButton()) : QMessageBox::NoButton;
    for (QAbstractButton* button : box->buttons())
      b.captions[box->standardButton(button)] = button->text();
    seen_ << b;
    if (whileOpen) whileOpen(b);
    QAbstractButton* press = nullptr;
    if (!answers_.empty()) {
      press = box->button(answers_.front());
      answers_.pop_front();
    }
    if (press)
      QTimer::singleShot(0, press, &QAbstractButton::click);
    else
      QTimer::singleShot(0, box, &QMessageBox::reject);
  }

 private:
  QTimer timer_;
  std::deque<QMessageBox::StandardButton> answers_;
  QList<Box> seen_;
  QPointer<QMessageBox> last_;
};

// A job that answers each poll from a script: the poll result and the
// percent it publishes (kUnwritten leaves the caller's value alone, as the
// Windows XP poll does). After the script the last line repeats.
class ScriptedJob : public MakeJob {
 public:
  static constexpr int kUnwritten = -1000;
  struct Line {
    int result;
    int percent;
  };

  std::vector<Line> script;
  size_t next = 0;
  int startResult = 1;
  StickChoice stick;
  std::vector<std::string> calls;
  // The bar's value at each poll, that is, what the previous tick left.
  QProgressBar* bar = nullptr;
  std::vector<int> barAtPoll;
  // Called at each poll with its index, before the script answers.
  std::function<void(size_t)> onPoll;

  void setStick(const StickChoice& chosen) override {
    stick = chosen;
    calls.push_back("setStick " + std::to_string(chosen.diskNumber) + " " + chosen.devicePath);
  }
  StartResult startMake(bool standard) override {
    calls.push_back(standard ? "startMake standard" : "startMake lossless");
    return started();
  }
  StartResult startReset() override {
    calls.push_back("startReset");
    return started();
  }
  // Handed out by every poll that reports a failure: the reason, the result
  // code and the step the job stood at.
  std::string reason;
  int failureCode = -1;
  std::string failureStep;
  // The step a running or ended job's poll names; none when empty.
  std::string runningStep;
  std::string log;
  // What the failed job's report said about the stick.
  bool untouched = false;

  JobState poll(int* percent, std::string* stepOut, int* codeOut, std::string* reasonOut) override {
    if (bar) barAtPoll.push_back(bar->value());
    if (onPoll) onPoll(next);
    const Line line = script.empty() ? Line{0, kUnwritten} : script[std::min(next, script.size() - 1)];
    ++next;
    const bool failed = line.result == -1;
    if (percent && line.percent != kUnwritten) *percent = line.percent;
    if (reasonOut) *reasonOut = failed ? reason : std::string();
    if (codeOut) *codeOut = failed ? failureCode : 0;
    if (stepOut && failed) *stepOut = failureStep;
    if (stepOut && !failed && !runningStep.empty()) *stepOut = runningStep;
    return scriptedState(line.result);
  }
  std::string logPath() const override { return log; }
  bool leftStickUntouched() const override { return untouched; }
  // The kind of fault the failed job met, and what the package check says.
  platform::FailureKind kind = platform::FailureKind::Unknown;
  platform::FailureKind failureKind() const override { return kind; }
  std::string packageTrouble;
  std::string packageProblem() const override { return packageTrouble; }
  bool finished() const { return !script.empty() && next >= script.size(); }

  // The scripts' short numbers: a start of -1 runs no job; a poll of 0 is
  // running, 1 ended well and -1 failed.
  StartResult started() const { return startResult == -1 ? StartResult::NotStarted : StartResult::Started; }
  static JobState scriptedState(int result) {
    return result == 0 ? JobState::Running : result == 1 ? JobState::Succeeded : JobState::Failed;
  }
};

// Stands in for the system browser.
class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  UrlRecorder() {
    QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "open");
    QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open");
  }
  ~UrlRecorder() override {
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
  }
  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened << url; }
};

// A fixed stick table for tests that need no real stick.
inline UsbDeviceRecord fakeStick(char letter, int disk, const char* label, double gb, bool lossless) {
  UsbDeviceRecord r;
  r.letter = letter;
  r.diskNumber = disk;
  r.label = label;
  r.fileSystem = lossless ? "NTFS" : "RAW";
  r.sizeGb = gb;
  r.losslessOk = lossless ? 1 : 0;
  return r;
}
