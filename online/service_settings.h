#pragma once
// Where the program finds its vendor service. Fixed when the program is built
// (CMake cache variables VOSTREL_API_BASE and friends); nothing is read at run time.
#include <QString>

struct ServiceSettings {
  QString apiBase;        // software API host: scheme and host, no trailing slash
  QString statsBase;      // statistics host
  QString uploadBase;     // picture upload host
  QString siteOrigin;     // vendor web site origin, no path
  QString clientVersion;  // build version sent with statistics and the update check
  QString utmSource;      // source tag sent with statistics

  // The settings every request builder reads.
  static const ServiceSettings& current();
  // The values the program was built with.
  static ServiceSettings builtIn();
  // Lets a test point the program at its own service on an ephemeral port.
  // The program itself never calls this.
  static void replaceForTesting(const ServiceSettings& settings);
};
