// Pictures of the window as a user meets it, for tools/user-shots.sh, on the
// screen it runs on: the main page, a make in progress with its step, the
// message when no rights were given (the rights program without an agent),
// a write-protected stick's failure, and the lossless make's question.
//   vostrel-user-shots OUTDIR TAG LOSSLESS-IMAGE PLAIN-IMAGE
// writes OUTDIR/window-{main,progress,no-rights,write-protected,
// lossless-question}-TAG.png. Run it on a white display; the service
// addresses lead nowhere (the pages stay empty).
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <functional>

#include "app/engine_job.h"
#include "app/make_job.h"
#include "app/qt_chinese.h"
#include "app/qzqvzere.h"
#include "maker/make_error.h"
#include "online/qxstate.h"
#include "online/service_settings.h"
#include "platform/error.h"
#include "platform/virtual_stick.h"

namespace {

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  return true;
}

void settle(int ms) { waitUntil([] { return false; }, ms); }

// The window and whatever is on show over it, in the screen's own pixels.
bool shoot(QWidget* window, const QString& path, QWidget* over = nullptr) {
  QRect area = window->frameGeometry();
  if (over && over->isVisible()) area |= over->frameGeometry();
  area &= QGuiApplication::primaryScreen()->geometry();
  const QPixmap all = QGuiApplication::primaryScreen()->grabWindow(0);
  const qreal ratio = all.devicePixelRatio();
  QPixmap cut = all.copy(QRect(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
                               qRound(area.height() * ratio)));
  cut.setDevicePixelRatio(1);
  const bool ok = cut.save(path, "PNG");
  std::printf("%s %dx%d (window %dx%d)\n", qPrintable(path), cut.width(), cut.height(), window->width(),
              window->height());
  return ok;
}

// A job that runs at a step until told to end, or fails at once with a
// kind of fault.
class ShownJob : public MakeJob {
 public:
  bool failing = false;
  bool ended = false;
  int percent = 45;
  std::string step = "格式化数据分区";
  int code = MakePartitionTableFailed;
  platform::FailureKind kind = platform::FailureKind::Unknown;
  std::string reason;
  void setStick(const StickChoice&) override {}
  StartResult startMake(bool) override { return StartResult::Started; }
  StartResult startReset() override { return StartResult::Started; }
  JobState poll(int* p, std::string* stepText, int* resultCode, std::string* why) override {
    if (p) *p = failing ? 3 : ended ? 100 : percent;
    if (stepText) *stepText = failing ? "获取U盘详细信息" : ended ? "完成" : step;
    if (resultCode) *resultCode = failing ? code : 0;
    if (why) *why = failing ? reason : std::string();
    if (failing) return JobState::Failed;
    return ended ? JobState::Succeeded : JobState::Running;
  }
  std::string logPath() const override { return "/home/user/.local/share/vostrel/20261218-031500-make.log"; }
  platform::FailureKind failureKind() const override { return kind; }
  bool leftStickUntouched() const override { return failing; }
};

// Runs the next handler for each message box that comes up.
class BoxHands : public QObject {
 public:
  BoxHands() {
    connect(&timer, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || box == last || !box->isVisible() || handlers.empty()) return;
      last = box;
      auto handler = handlers.front();
      handlers.pop_front();
      settle(600);
      handler(box);
    });
    timer.start(50);
  }
  std::deque<std::function<void(QMessageBox*)>> handlers;
  bool idle() const { return handlers.empty() && !QApplication::activeModalWidget(); }

 private:
  QTimer timer;
  // A box in the next call may get the address of the one before it: a
  // guarded pointer forgets a box once it is gone.
  QPointer<QMessageBox> last;
};

void press(QMessageBox* box, QMessageBox::StandardButton button) {
  QTimer::singleShot(0, box->button(button), &QAbstractButton::click);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: vostrel-user-shots OUTDIR TAG LOSSLESS-IMAGE PLAIN-IMAGE\n");
    return 2;
  }
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  installQtChinese(&app);
  ServiceSettings s = ServiceSettings::builtIn();
  s.apiBase = s.statsBase = s.uploadBase = s.siteOrigin = QStringLiteral("http://127.0.0.1:9");
  s.statistics = false;
  ServiceSettings::replaceForTesting(s);
  const QDir out(QString::fromLocal8Bit(argv[1]));
  const QString tag = QString::fromLocal8Bit(argv[2]);
  for (int i = 3; i < 5; ++i) {
    platform::StickIdentity shownAs;
    if (i == 3) shownAs = platform::StickIdentity{"Generic", "Flash Disk"};
    if (platform::attachVirtualStick(argv[i], shownAs) < 0) {
      std::fprintf(stderr, "vostrel-user-shots: cannot attach %s: %s\n", argv[i], platform::lastError().c_str());
      return 1;
    }
  }
  const auto name = [&](const char* what) { return out.filePath(QStringLiteral("window-%1-%2.png").arg(what, tag)); };

  g_qxState = new QXState;
  auto* window = new QZQVZere;
  window->setWindowFlags(Qt::FramelessWindowHint);
  window->show();
  settle(2500);
  auto* combo = window->findChild<QComboBox*>(QStringLiteral("comboBox"));
  auto* begin = window->findChild<QPushButton*>(QStringLiteral("btnBegin"));
  combo->setCurrentIndex(0);
  settle(300);
  bool ok = shoot(window, name("main"));

  ShownJob job;
  window->setMakeJob(&job);
  window->setPollInterval(200);
  window->setMakeResultReporter([](bool) {});
  BoxHands hands;

  // The lossless question, cancelled.
  hands.handlers.push_back([&](QMessageBox* box) {
    ok = shoot(window, name("lossless-question"), box) && ok;
    press(box, QMessageBox::Cancel);
  });
  begin->click();
  waitUntil([&] { return hands.idle(); }, 20000);
  settle(300);

  // A make of the plain stick, in progress.
  hands.handlers.push_back([](QMessageBox* box) { press(box, QMessageBox::Ok); });  // the wipe warning
  combo->setCurrentIndex(1);
  begin->click();
  waitUntil([&] { return hands.idle(); }, 20000);
  settle(1500);
  ok = shoot(window, name("progress")) && ok;
  hands.handlers.push_back([](QMessageBox* box) { press(box, QMessageBox::Ok); });  // "制作完成"
  job.ended = true;
  waitUntil([&] { return hands.idle() && begin->isEnabled(); }, 20000);
  settle(300);

  // A write-protected stick: refused before anything was written.
  job.failing = true;
  job.kind = platform::FailureKind::WriteProtected;
  job.reason =
      "写入分区表失败（结果代码 3，步骤“获取U盘详细信息”）\n"
      "未写入任何数据：disk 1 (/dev/loop3) is write-protected: the system holds it read-only";
  hands.handlers.push_back([](QMessageBox* box) { press(box, QMessageBox::Ok); });  // the lossless question
  hands.handlers.push_back([&](QMessageBox* box) {
    ok = shoot(window, name("write-protected"), box) && ok;
    press(box, QMessageBox::Ok);
  });
  combo->setCurrentIndex(0);
  begin->click();
  waitUntil([&] { return hands.idle() && begin->isEnabled(); }, 20000);
  settle(300);
  window->setMakeJob(nullptr);

  // No rights: the rights program ends as pkexec does without an agent.
  EngineClient client({"/bin/sh", "-c",
                       "echo \"Error creating textual authentication agent: Error opening current controlling "
                       "terminal for the process ('/dev/tty'): No such device or address\" >&2; exit 127"});
  client.askRightsAgain();
  window->setDeviceLister([](UsbDeviceRecord*, int) { return 0; });
  window->setRightsCheck([&] { return client.rightsProblem(); }, [&] { return client.askRightsAgain(); });
  settle(500);
  hands.handlers.push_back([&](QMessageBox* box) {
    ok = shoot(window, name("no-rights"), box) && ok;
    press(box, QMessageBox::Ok);
  });
  begin->click();
  waitUntil([&] { return hands.idle(); }, 20000);

  delete window;
  delete g_qxState;
  platform::detachAllVirtualSticks();
  return ok ? 0 : 1;
}
