// Shows the main window filled from a reference service at
// http://127.0.0.1:PORT, with the given images as virtual sticks, and saves
// three pictures of it: page 1 with the stick list open, the catalogue, and
// the tutorials.
//   vostrel-window-shots PORT OUTDIR SUFFIX IMAGE...
// writes OUTDIR/screenshot-{main,catalogue,tutorials}SUFFIX.png. Run it on a
// white display larger than the window (tools/screenshot.sh).
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QToolButton>
#include <cstdio>
#include <functional>

#include "app/qzqvzere.h"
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

// The window's frame on the screen, in the screen's own pixels.
bool shoot(QWidget* window, const QString& path) {
  const QPixmap all = QGuiApplication::primaryScreen()->grabWindow(0);
  const qreal ratio = all.devicePixelRatio();
  const QRect frame = window->frameGeometry();
  const QRect pixels(qRound(frame.x() * ratio), qRound(frame.y() * ratio), qRound(frame.width() * ratio),
                     qRound(frame.height() * ratio));
  QPixmap cut = all.copy(pixels);
  cut.setDevicePixelRatio(1);
  const bool ok = cut.save(path, "PNG");
  std::printf("%s %dx%d\n", qPrintable(path), cut.width(), cut.height());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: vostrel-window-shots PORT OUTDIR SUFFIX IMAGE...\n");
    return 2;
  }
  // As the program itself starts.
  QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
  QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
  QGuiApplication::setHighDpiScaleFactorRoundingPolicy(Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
  QApplication app(argc, argv);
  ServiceSettings s = ServiceSettings::builtIn();
  s.apiBase = s.statsBase = s.uploadBase = s.siteOrigin =
      QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(argv[1]);
  ServiceSettings::replaceForTesting(s);
  const QDir out(QString::fromLocal8Bit(argv[2]));
  const QString suffix = QString::fromLocal8Bit(argv[3]);
  for (int i = 4; i < argc; ++i) {
    if (platform::attachVirtualStick(argv[i]) < 0) {
      std::fprintf(stderr, "vostrel-window-shots: cannot attach %s: %s\n", argv[i], platform::lastError().c_str());
      return 1;
    }
  }

  g_qxState = new QXState;
  g_qxState->checkUpdate();
  auto* window = new QZQVZere;
  window->setWindowFlags(Qt::FramelessWindowHint);
  window->move(0, 0);
  window->show();
  settle(2500);  // tips, their icons, the first listing

  // Page 1: the second stick chosen, the list open.
  auto* combo = window->findChild<QComboBox*>(QStringLiteral("comboBox"));
  if (combo->count() > 1) combo->setCurrentIndex(1);
  combo->showPopup();
  combo->view()->setCurrentIndex(combo->model()->index(combo->currentIndex(), 0));  // as under the pointer
  settle(800);
  bool ok = shoot(window, out.filePath("screenshot-main" + suffix + ".png"));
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
  ok = shoot(window, out.filePath("screenshot-catalogue" + suffix + ".png")) && ok;

  window->findChild<QToolButton*>(QStringLiteral("btnPage3"))->click();
  waitUntil([&] { return !window->findChildren<QXJcItem*>().isEmpty(); }, 10000);
  settle(800);
  ok = shoot(window, out.filePath("screenshot-tutorials" + suffix + ".png")) && ok;

  delete window;
  delete g_qxState;
  platform::detachAllVirtualSticks();
  return ok ? 0 : 1;
}
