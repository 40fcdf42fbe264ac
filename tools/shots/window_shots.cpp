// Shows the main window filled from a reference service at
// http://127.0.0.1:PORT, with the given images as virtual sticks, and saves
// pictures of it: page 1 with the stick list open and the chosen entry's
// tooltip, the catalogue, the tutorials, a failed make's box, the offer
// after a failed lossless make, and the feedback page after a picture could
// not be uploaded.
//   vostrel-window-shots PORT OUTDIR SUFFIX IMAGE...
// writes OUTDIR/screenshot-{main,catalogue,tutorials,failure,fallback,
// feedback}SUFFIX.png. The first image should allow a lossless make, the
// second not. Run it on a white display (tools/screenshot.sh).
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>
#include <cstdio>
#include <deque>
#include <functional>

#include "app/make_job.h"
#include "app/qt_chinese.h"
#include "app/qzqvzere.h"
#include "maker/make_error.h"
#include "online/qxjcitem.h"
#include "online/qxstate.h"
#include "online/service_settings.h"
#include "platform/error.h"
#include "platform/virtual_stick.h"

namespace {

// Spins the event loop until done() or the time runs out.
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

// A part of the screen (in the window system's coordinates), in the screen's
// own pixels.
bool shootArea(const QRect& area, const QString& path) {
  const QPixmap all = QGuiApplication::primaryScreen()->grabWindow(0);
  const qreal ratio = all.devicePixelRatio();
  const QRect pixels(qRound(area.x() * ratio), qRound(area.y() * ratio), qRound(area.width() * ratio),
                     qRound(area.height() * ratio));
  QPixmap cut = all.copy(pixels);
  cut.setDevicePixelRatio(1);
  const bool ok = cut.save(path, "PNG");
  std::printf("%s %dx%d\n", qPrintable(path), cut.width(), cut.height());
  return ok;
}

// The window's frame, and whatever else is on show over it (a box, a
// tooltip).
bool shoot(QWidget* window, const QString& path, const QList<QWidget*>& over = {}) {
  QRect area = window->frameGeometry();
  for (QWidget* w : over)
    if (w && w->isVisible()) area |= w->frameGeometry();
  return shootArea(area & QGuiApplication::primaryScreen()->geometry(), path);
}

// A make that fails at once with the given result code and reason, as the
// engine reports it.
class FailingJob : public MakeJob {
 public:
  int code = MakeNoRoom;
  std::string step;
  std::string reason;
  void setStick(const StickChoice&) override {}
  StartResult startMake(bool) override { return StartResult::Started; }
  StartResult startReset() override { return StartResult::Started; }
  JobState poll(int* percent, std::string* stepText, int* resultCode, std::string* why) override {
    if (percent) *percent = 8;
    if (stepText) *stepText = step;
    if (resultCode) *resultCode = code;
    if (why) *why = reason;
    return JobState::Failed;
  }
  std::string logPath() const override { return "/root/.local/share/vostrel/logs/20261215-160512-make.log"; }
};

// Runs the next handler for each message box that comes up, inside the
// box's own event loop.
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

 private:
  QTimer timer;
  QMessageBox* last = nullptr;
};

void press(QMessageBox* box, QMessageBox::StandardButton button) {
  QTimer::singleShot(0, box->button(button), &QAbstractButton::click);
}

void showDetails(QMessageBox* box) {
  for (QAbstractButton* b : box->buttons())
    if (box->buttonRole(b) == QMessageBox::ActionRole) b->click();
  settle(400);
}

// A rule for the reference service (its /__control endpoint).
bool controlService(const QString& base, const QJsonObject& rule) {
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(base + QStringLiteral("/__control")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  QNetworkReply* reply = manager.post(request, QJsonDocument(rule).toJson(QJsonDocument::Compact));
  waitUntil([reply] { return reply->isFinished(); }, 5000);
  const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
  reply->deleteLater();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: vostrel-window-shots PORT OUTDIR SUFFIX LOSSLESS-IMAGE PLAIN-IMAGE\n");
    return 2;
  }
  // As the program itself starts.
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  installQtChinese(&app);
  const QString base = QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(argv[1]);
  ServiceSettings s = ServiceSettings::builtIn();
  s.apiBase = s.statsBase = s.uploadBase = s.siteOrigin = base;
  ServiceSettings::replaceForTesting(s);
  const QDir out(QString::fromLocal8Bit(argv[2]));
  const QString suffix = QString::fromLocal8Bit(argv[3]);
  // Two sticks that name themselves differently, as two makes of stick do.
  for (int i = 4; i < argc; ++i) {
    platform::StickIdentity shownAs;
    if (i == 4) shownAs = platform::StickIdentity{"Generic", "Flash Disk"};
    if (platform::attachVirtualStick(argv[i], shownAs) < 0) {
      std::fprintf(stderr, "vostrel-window-shots: cannot attach %s: %s\n", argv[i], platform::lastError().c_str());
      return 1;
    }
  }
  const auto name = [&](const char* what) { return out.filePath(QString::fromLatin1(what) + suffix + ".png"); };

  g_qxState = new QXState;
  g_qxState->checkUpdate();
  auto* window = new QZQVZere;
  window->setWindowFlags(Qt::FramelessWindowHint);
  window->show();
  settle(2500);  // tips, their icons, the first listing

  // Page 1: the second stick chosen, the list open, the entry's full name
  // beside it as when the pointer rests on it.
  auto* combo = window->findChild<QComboBox*>(QStringLiteral("comboBox"));
  if (combo->count() > 1) combo->setCurrentIndex(1);
  combo->showPopup();
  QAbstractItemView* view = combo->view();
  const QModelIndex chosen = combo->model()->index(combo->currentIndex(), 0);
  view->setCurrentIndex(chosen);  // as under the pointer
  settle(500);
  const QRect row = view->visualRect(chosen);
  QToolTip::showText(view->viewport()->mapToGlobal(row.center() + QPoint(row.width() / 4, row.height() / 2)),
                     chosen.data(Qt::ToolTipRole).toString(), view->viewport());
  settle(800);
  QWidget* tip = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
  bool ok = shoot(window, name("screenshot-main"), {view->window(), tip});
  QToolTip::hideText();
  combo->hidePopup();

  window->findChild<QToolButton*>(QStringLiteral("btnPage2"))->click();
  auto* list = window->findChild<QListWidget*>(QStringLiteral("listOS"));
  if (!waitUntil([&] { return list->isVisible() && list->count() > 0; }, 20000)) {
    std::fprintf(stderr, "vostrel-window-shots: the catalogue did not arrive\n");
    return 1;
  }
  // Rows sharing an icon show it once it is cached: wait for the transfers,
  // then build the list again as a second visit would.
  waitUntil([] { return QDir(QStringLiteral("cache")).entryList({QStringLiteral("*_tmp")}, QDir::Files).isEmpty(); },
            10000);
  auto* win10 = window->findChild<QToolButton*>(QStringLiteral("btnSearchWin10"));
  win10->click();
  win10->click();
  settle(1500);
  ok = shoot(window, name("screenshot-catalogue")) && ok;

  window->findChild<QToolButton*>(QStringLiteral("btnPage3"))->click();
  waitUntil([&] { return !window->findChildren<QXJcItem*>().isEmpty(); }, 10000);
  settle(800);
  ok = shoot(window, name("screenshot-tutorials")) && ok;

  // A failed make of the plain stick, with its details open; then a failed
  // lossless make of the other one and the offer of the standard make.
  window->findChild<QToolButton*>(QStringLiteral("btnPage1"))->click();
  FailingJob job;
  window->setMakeJob(&job);
  window->setPollInterval(200);
  window->setMakeResultReporter([](bool) {});
  BoxHands hands;
  job.code = MakeIsoUnpackFailed;
  job.step = "向UEFI启动分区写入数据";
  job.reason =
      "向UEFI启动分区解压启动文件失败（结果代码 8，步骤“向UEFI启动分区写入数据”）\n"
      "7z x -y -oE:\\ /tmp/ravu-1234.iso efi sources boot/boot.sdi: exit code 2\n"
      "ERROR: E:\\sources\\boot.wim: Can not open output file: No space left on device";
  hands.handlers.push_back([](QMessageBox* box) { press(box, QMessageBox::Ok); });  // the wipe warning
  hands.handlers.push_back([&](QMessageBox* box) {
    showDetails(box);
    ok = shoot(window, name("screenshot-failure"), {box}) && ok;
    press(box, QMessageBox::Ok);
  });
  combo->setCurrentIndex(1);
  window->findChild<QPushButton*>(QStringLiteral("btnBegin"))->click();
  waitUntil([&] { return hands.handlers.empty() && !QApplication::activeModalWidget(); }, 20000);
  settle(500);

  job.code = MakeNoRoom;
  job.step = "创建无损分区方案";
  job.reason =
      "U盘空间不足（结果代码 1，步骤“创建无损分区方案”）\n"
      "disk 1 (8589934592 bytes): no lossless layout fits, a partition of the user's lies where the boot partition "
      "goes";
  hands.handlers.push_back([&](QMessageBox* box) {
    ok = shoot(window, name("screenshot-fallback"), {box}) && ok;
    press(box, QMessageBox::Cancel);
  });
  hands.handlers.push_back([&](QMessageBox* box) {
    ok = shoot(window, name("screenshot-fallback-cancelled"), {box}) && ok;
    press(box, QMessageBox::Ok);
  });
  combo->setCurrentIndex(0);
  window->findChild<QPushButton*>(QStringLiteral("btnBegin"))->click();
  waitUntil([&] { return hands.handlers.empty() && !QApplication::activeModalWidget(); }, 20000);
  settle(500);
  window->setMakeJob(nullptr);

  // Feedback: the picture's upload fails; the box says so, and the tile
  // shows it was not sent.
  controlService(base, QJsonObject{{"path", "/api/softclient/v1/index.php"}, {"mode", "fail"}, {"status", 500}});
  QImage picture(320, 200, QImage::Format_RGB32);
  picture.fill(QColor(70, 130, 180));
  const QString picturePath = QDir::current().absoluteFilePath(QStringLiteral("screen.png"));
  picture.save(picturePath, "PNG");
  window->setPicturePicker([picturePath] { return picturePath; });
  window->findChild<QToolButton*>(QStringLiteral("btnPage4"))->click();
  window->findChild<QLineEdit*>(QStringLiteral("editTitle"))->setText(QStringLiteral("制作后无法启动"));
  window->findChild<QPlainTextEdit*>(QStringLiteral("textDes"))
      ->setPlainText(QStringLiteral("在一台旧电脑上从U盘启动时黑屏。"));
  window->findChild<QPushButton*>(QStringLiteral("btnAddImage"))->click();
  hands.handlers.push_back([&](QMessageBox* box) {
    ok = shoot(window, name("screenshot-feedback"), {box}) && ok;
    press(box, QMessageBox::Ok);
  });
  window->findChild<QPushButton*>(QStringLiteral("btnSubmit"))->click();
  waitUntil([&] { return hands.handlers.empty() && !QApplication::activeModalWidget(); }, 30000);
  settle(600);
  ok = shoot(window, name("screenshot-feedback-kept")) && ok;

  delete window;
  delete g_qxState;
  platform::detachAllVirtualSticks();
  return ok ? 0 : 1;
}
