/*
 * Holds the one set of service settings the process uses and decides where it comes from. It
 * starts with the built-in values; useFile resets to them, reads the file and replaces the set
 * only when parse accepts the whole text. Parsing works on a copy, so a half-good file changes
 * nothing. Tests can replace the set directly, and pinning it also turns useFile into a no-op.
 */
#include "online/service_settings.h"

#include <QFile>
#include <QList>
#include <QUrl>

namespace {

// A settings file is a few lines; anything larger is not one.
constexpr qint64 kMaxFileBytes = 64 * 1024;

// Built on first use, so a reader that comes before useFile gets the built-in values.
ServiceSettings& active() {
  static ServiceSettings settings = ServiceSettings::builtIn();
  return settings;
}

// Scheme, host and at most a port: what the request builders put a path after.
bool isServiceAddress(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
         !url.host().isEmpty() && url.userInfo().isEmpty() && url.path().isEmpty() && !url.hasQuery() &&
         !url.hasFragment() && !text.endsWith(QLatin1Char('/'));
}

}  // namespace

ServiceSettings ServiceSettings::builtIn() {
  ServiceSettings s;
  s.apiBase = QStringLiteral(VOSTREL_API_BASE);
  s.statsBase = QStringLiteral(VOSTREL_STATS_BASE);
  s.uploadBase = QStringLiteral(VOSTREL_UPLOAD_BASE);
  s.siteOrigin = QStringLiteral(VOSTREL_SITE_ORIGIN);
  s.clientVersion = QStringLiteral(VOSTREL_CLIENT_VERSION);
  s.utmSource = QStringLiteral(VOSTREL_UTM_SOURCE);
  return s;
}

// The reference is to the live object, so its values change when useFile or a test replaces the
// settings.
const ServiceSettings& ServiceSettings::current() { return active(); }

namespace {
// Set once a test has pointed the program at its own service.
bool g_replacedForTesting = false;
}  // namespace

// Does not pin: a later useFile still overwrites these settings.
void ServiceSettings::replaceForTesting(const ServiceSettings& settings) { active() = settings; }

void ServiceSettings::pinForTesting(const ServiceSettings& settings) {
  active() = settings;
  g_replacedForTesting = true;
}

bool ServiceSettings::parse(const QByteArray& text, const ServiceSettings& base, ServiceSettings& out,
                            QString* problem) {
  ServiceSettings read = base;
  // Maps each address name to its field. The client version and source tag are not listed, so a
  // file naming them is refused as unknown. A new name also belongs in the message below.
  const struct {
    const char* key;
    QString ServiceSettings::*field;
  } keys[] = {{"apiBase", &ServiceSettings::apiBase},
              {"statsBase", &ServiceSettings::statsBase},
              {"uploadBase", &ServiceSettings::uploadBase},
              {"siteOrigin", &ServiceSettings::siteOrigin}};
  QList<QString> seen;
  const QList<QByteArray> lines = text.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    // Trimming also drops the carriage return of Windows line ends.
    const QString line = QString::fromUtf8(lines[i]).trimmed();
    // Line numbers are reported from 1, and out is set back to base on every failure.
    auto fail = [&](const QString& why) {
      if (problem) *problem = QStringLiteral("line %1: %2").arg(i + 1).arg(why);
      out = base;
      return false;
    };
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    // Only the first "=" separates; later ones stay in the value.
    const int eq = line.indexOf(QLatin1Char('='));
    if (eq < 0) return fail(QStringLiteral("\"%1\" is not \"name = address\"").arg(line));
    const QString key = line.left(eq).trimmed();
    const QString value = line.mid(eq + 1).trimmed();
    if (key == QLatin1String("statistics")) {
      if (seen.contains(key)) return fail(QStringLiteral("statistics is set twice"));
      if (value != QLatin1String("on") && value != QLatin1String("off"))
        return fail(QStringLiteral("statistics: \"%1\" is neither on nor off").arg(value));
      seen.append(key);
      read.statistics = value == QLatin1String("on");
      continue;
    }
    QString ServiceSettings::*field = nullptr;
    for (const auto& k : keys)
      if (key == QLatin1String(k.key)) field = k.field;
    if (!field)
      return fail(
          QStringLiteral("unknown name \"%1\" (apiBase, statsBase, uploadBase, siteOrigin, statistics)").arg(key));
    if (seen.contains(key)) return fail(QStringLiteral("%1 is set twice").arg(key));
    if (!isServiceAddress(value))
      return fail(QStringLiteral("%1: \"%2\" is not an http or https address of a host (no path, no "
                                 "trailing slash)")
                      .arg(key, value));
    seen.append(key);
    read.*field = value;
  }
  out = read;
  return true;
}

QString ServiceSettings::useFile(const QString& path) {
  // A test's own service stays the one asked, whatever file lies about.
  if (g_replacedForTesting) return QString();
  // Made current before the file is looked at, so each early return below leaves the built-in
  // values in force.
  const ServiceSettings base = builtIn();
  active() = base;
  QFile file(path);
  if (!file.exists()) return QString();
  if (!file.open(QIODevice::ReadOnly))
    return QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
  // One byte past the limit is enough to tell: 65536 bytes are accepted, 65537 refused, and a huge
  // file is never read whole.
  const QByteArray text = file.read(kMaxFileBytes + 1);
  if (text.size() > kMaxFileBytes)
    return QStringLiteral("%1: larger than %2 bytes, not a settings file").arg(path).arg(kMaxFileBytes);
  QString problem;
  ServiceSettings read;
  if (!parse(text, base, read, &problem)) return path + QStringLiteral(": ") + problem;
  active() = read;
  return QString();
}
