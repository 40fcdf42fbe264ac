// Runs the program's own entry code pointed at a test's reference service.
// Extra switches, read here and ignored by the entry code:
//   --service-port N        every service host becomes http://127.0.0.1:N
//   --uninstall-wait-ms N   the uninstall mode's bound on its wait
//   --statistics-off        as "statistics = off" in the settings file
//   --exit-with-stdin       end when standard input closes (the test that
//                           started it is gone, even after a crash)
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "online/qxstate.h"
#include "online/service_settings.h"

#define main vostrel_entry
#include "app/main.cpp"
#undef main

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--service-port") == 0) {
      ServiceSettings s = ServiceSettings::builtIn();
      s.apiBase = s.statsBase = s.uploadBase = s.siteOrigin =
          QStringLiteral("http://127.0.0.1:") + QString::fromLatin1(argv[i + 1]);
      for (int j = 1; j < argc; ++j)
        if (std::strcmp(argv[j], "--statistics-off") == 0) s.statistics = false;
      ServiceSettings::pinForTesting(s);
    } else if (std::strcmp(argv[i], "--uninstall-wait-ms") == 0) {
      QXState::setUninstallWaitForTesting(std::atoi(argv[i + 1]));
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--exit-with-stdin") == 0) {
      std::thread([] {
        char buffer[256];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        std::_Exit(3);
      }).detach();
    }
  }
  return vostrel_entry(argc, argv);
}
