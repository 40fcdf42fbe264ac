/*
 * Parses the address and passes it to the desktop only if its scheme is allowed.
 */
#include "app/open_url.h"

#include <QDesktopServices>
#include <QUrl>

bool openWebUrl(const QString& address) {
  const QUrl url(address, QUrl::TolerantMode);
  const QString scheme = url.scheme().toLower();
  // A bare host name parses with an empty scheme, so it is refused.
  if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return false;
  return QDesktopServices::openUrl(url);
}
