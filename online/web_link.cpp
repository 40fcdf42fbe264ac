/*
 * Tests addresses for http or https with a host, and passes only those to the system browser.
 */
#include "online/web_link.h"

#include <QDesktopServices>
#include <QUrl>

bool isWebUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() &&
         (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool isWebLink(const QString& address) { return isWebUrl(QUrl(address, QUrl::TolerantMode)); }

bool openServiceLink(const QString& address) {
  if (!isWebLink(address)) return false;
  // Parsed in the same mode as the check, so the address opened is the one tested.
  return QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
}
