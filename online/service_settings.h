#pragma once
// Where the program finds its vendor service. The built-in addresses come
// from the build (CMake cache variables VOSTREL_API_BASE and friends); the
// settings file service.conf (platform::serviceSettingsPath) may set others
// when the program starts.
#include <QByteArray>
#include <QString>

struct ServiceSettings {
  QString apiBase;        // software API host: scheme and host, no trailing slash
  QString statsBase;      // statistics host
  QString uploadBase;     // picture upload host
  QString siteOrigin;     // vendor web site origin, no path
  QString clientVersion;  // build version sent with statistics and the update check
  QString utmSource;      // source tag sent with statistics
  // Whether the statistics requests (start, install, make result, download,
  // uninstall) are sent; "statistics = off" in the settings file stops them
  // and nothing else.
  bool statistics = true;

  // The settings every request builder reads.
  static const ServiceSettings& current();
  // The values the program was built with.
  static ServiceSettings builtIn();
  // Lets a test point the program at its own service on an ephemeral port.
  // The program itself never calls these.
  static void replaceForTesting(const ServiceSettings& settings);
  // The same for a test that runs the program's whole start: a settings file
  // read after it (useFile) then changes nothing.
  static void pinForTesting(const ServiceSettings& settings);

  // The text of a settings file over `base`: lines "apiBase = http://host:port",
  // likewise statsBase, uploadBase and siteOrigin, and "statistics = on" or
  // "statistics = off"; blank lines and lines
  // starting with "#" are skipped. Each address is http or https with a host
  // and nothing after it but a port. False, with what is wrong and on which
  // line in `problem`, for anything else; `out` is then `base` unchanged.
  static bool parse(const QByteArray& text, const ServiceSettings& base, ServiceSettings& out, QString* problem);

  // Reads the settings file at start and makes its addresses current. A
  // missing file keeps the built-in addresses and says nothing; a bad one
  // (unreadable, too large, or failing parse) keeps them too and returns
  // what is wrong with it, for the caller to report. Empty when all is well.
  static QString useFile(const QString& path);
};
