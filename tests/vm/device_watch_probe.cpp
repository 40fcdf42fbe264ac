// The window's device watch alone, run inside the test system as an
// ordinary user: prints "listening" once the watch hears the system, then,
// for every change it reports, the window's stick list as the window then
// fills it (as the user, without the helper). Ends by itself after SECONDS.
//   device_watch_probe SECONDS
// Output, one line each:
//   listening 1|0 PID
//   start|changed <ms since start> <device>... (the sticks listed then)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "app/device_watch.h"
#include "app/engine_job.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: device_watch_probe SECONDS\n");
    return 2;
  }
  QCoreApplication app(argc, argv);
  QElapsedTimer clock;
  clock.start();
  // A helper that is never started: the window's list as the user needs none.
  EngineClient client({"/bin/false"});
  DeviceWatch watch;
  const auto list = [&client](const char* what, qint64 ms) {
    UsbDeviceRecord table[16];
    const int n = client.listSticks(table, 16);
    std::printf("%s %lld", what, static_cast<long long>(ms));
    for (int i = 0; i < n; ++i) std::printf(" %s", table[i].devicePath.c_str());
    std::printf("\n");
    std::fflush(stdout);
  };
  QObject::connect(&watch, &DeviceWatch::deviceChanged, [&] { list("changed", clock.elapsed()); });
  std::printf("listening %d %lld\n", watch.isListening() ? 1 : 0, static_cast<long long>(app.applicationPid()));
  list("start", clock.elapsed());
  QTimer::singleShot(std::atoi(argv[1]) * 1000, &app, &QCoreApplication::quit);
  return app.exec();
}
