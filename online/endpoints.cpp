/*
 * Joins a host base from the current settings with a fixed path, read afresh on each call since
 * nothing is kept here. The builders return plain text, which serviceUrl can turn into a QUrl.
 */
#include "online/endpoints.h"

#include "online/service_settings.h"

namespace endpoints {

namespace {
QString api(const char* path) { return ServiceSettings::current().apiBase + QLatin1String(path); }
}  // namespace

QString systemListUrl() { return api(kSystemList); }
QString courseListUrl() { return api(kCourseList); }
QString indexUrl() { return api(kIndex); }
QString feedbackUrl() { return api(kFeedback); }
QString uploadImageUrl() { return ServiceSettings::current().uploadBase + QLatin1String(kUploadImage); }

QString updateUrl() {
  return api(kUpdate) + QStringLiteral("?ver=") + ServiceSettings::current().clientVersion;
}

// Nothing is encoded here, and extra must bring its own leading "&": "&status=failed" lands
// directly behind the version.
QString statisticsUrl(const char* path, const QString& mac, const QString& extra) {
  const ServiceSettings& s = ServiceSettings::current();
  return s.statsBase + QLatin1String(path) + QStringLiteral("?mac=") + mac + QStringLiteral("&utm_source=") +
         s.utmSource + QStringLiteral("&ver=") + s.clientVersion + extra;
}

// Encoding keeps an id inside its parameter: "a&b" becomes "&sys=a%26b".
QString sysDownExtra(const QString& entryId) {
  return QStringLiteral("&sys=") + QString::fromLatin1(QUrl::toPercentEncoding(entryId));
}

QUrl serviceUrl(const QString& text) { return QUrl(text, QUrl::TolerantMode); }

}  // namespace endpoints
