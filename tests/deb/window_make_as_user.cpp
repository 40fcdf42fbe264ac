// The window as an unprivileged user makes a virtual stick through the
// engine helper that pkexec starts: wired as the program wires it
// (handDiskWorkToHelper), the make pressed and its boxes answered as a user
// would. While the make runs, the processes' owners are written out for the
// test script to judge.
//   window_make_as_user HELPER PACKAGE IMAGE PS_FILE
// Exit status 0 when the window said "制作完成".
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <cstdio>

#include "app/engine_job.h"
#include "app/qzqvzere.h"
#include "platform/error.h"
#include "window_test_support.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: window_make_as_user HELPER PACKAGE IMAGE PS_FILE\n");
    return 2;
  }
  QApplication app(argc, argv);
  const QString psFile = QString::fromLocal8Bit(argv[4]);
  EngineClient client({"pkexec", argv[1]});
  HelperJob job(client, argv[2]);
  QZQVZere window;
  window.setMakeResultReporter([](bool) {});
  window.show();
  if (client.attachStick(argv[3]) < 0) {
    std::fprintf(stderr, "window_make_as_user: the image was not attached: %s\n", platform::lastError().c_str());
    return 1;
  }
  handDiskWorkToHelper(window, client, job);

  BoxAnswerer boxes;
  boxes.queue(QMessageBox::Ok);  // the wipe warning
  boxes.queue(QMessageBox::Ok);  // the ending
  bool psTaken = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progressBar"));
    if (!psTaken && bar && bar->isEnabled() && bar->value() >= 3) {
      QProcess ps;
      ps.start(QStringLiteral("ps"), {QStringLiteral("-eo"), QStringLiteral("uid=,pid=,ppid=,comm=")});
      ps.waitForFinished(10000);
      QFile out(psFile);
      if (out.open(QIODevice::WriteOnly)) out.write(ps.readAllStandardOutput());
      psTaken = true;
    }
    for (const BoxAnswerer::Box& b : boxes.seen())
      if (b.text == QStringLiteral("制作完成") || b.text.startsWith(QStringLiteral("制作失败"))) {
        std::printf("window: %s %s\n", qPrintable(b.text), qPrintable(b.detailedText));
        app.exit(b.text == QStringLiteral("制作完成") ? 0 : 1);
      }
  });
  watch.start(200);
  QTimer::singleShot(0, [&] { window.findChild<QPushButton*>(QStringLiteral("btnBegin"))->click(); });
  QTimer::singleShot(10 * 60 * 1000, [&] { app.exit(3); });
  std::printf("window pid %lld\n", static_cast<long long>(QCoreApplication::applicationPid()));
  std::fflush(stdout);
  return app.exec();
}
