// Shows the main window on its catalogue page, filled from a reference service
// at http://127.0.0.1:PORT, and saves a picture of the screen.
//   vostrel-catalogue-shot PORT OUTPUT.png
// Run it on a display the size of the window (tools/screenshot-catalogue.sh).
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QToolButton>
#include <cstdio>
#include <functional>

#include "app/qzqvzere.h"
#include "online/cache_file.h"
#include "online/qxstate.h"
#include "online/service_settings.h"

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
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vostrel-catalogue-shot PORT OUTPUT.png\n");
    return 2;
  }
  QApplication app(argc, argv);
  ServiceSettings s = ServiceSettings::builtIn();
  s.apiBase = s.statsBase = s.uploadBase = s.siteOrigin =
      QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(argv[1]);
  ServiceSettings::replaceForTesting(s);

  g_qxState = new QXState;
  g_qxState->checkUpdate();
  auto* window = new QZQVZere;
  window->setWindowFlags(Qt::FramelessWindowHint);
  window->move(0, 0);
  window->show();
  window->findChild<QToolButton*>("btnPage2")->click();

  auto* list = window->findChild<QListWidget*>("listOS");
  if (!waitUntil([&] { return list->isVisible() && list->count() > 0; }, 20000)) {
    std::fprintf(stderr, "vostrel-catalogue-shot: the catalogue did not arrive\n");
    return 1;
  }
  // Rows sharing an icon show it once it is cached: wait for the transfers,
  // then build the list again as a second visit would.
  waitUntil([] { return QDir(QStringLiteral("cache")).entryList({QStringLiteral("*_tmp")}, QDir::Files).isEmpty(); },
            10000);
  auto* win10 = window->findChild<QToolButton*>("btnSearchWin10");
  win10->click();
  win10->click();
  waitUntil([] { return false; }, 1500);  // let the rows paint

  const bool saved = QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(argv[2]), "PNG");
  delete window;
  delete g_qxState;
  return saved ? 0 : 1;
}
