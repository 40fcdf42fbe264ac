#include "online/cache_file.h"

#include <QCryptographicHash>

#include "platform/session.h"

QString cacheFileName(const QString& url) {
  return QString::fromLatin1(QCryptographicHash::hash(url.toLatin1(), QCryptographicHash::Md5).toHex());
}

QString cachePathFor(const QString& url) {
  return QString::fromStdString(platform::cacheDirectory()) + cacheFileName(url);
}

void ensureCacheDirectory() { platform::ensureCacheDirectory(); }

QString withoutTransferSuffix(const QString& path) {
  const int at = path.lastIndexOf(QLatin1String(kTransferSuffix));
  return at < 0 ? path : path.left(at);
}
