#include "online/cache_file.h"

#include <QCryptographicHash>
#include <QDir>

namespace {
constexpr char kCacheDir[] = "cache";
}

QString cacheFileName(const QString& url) {
  return QString::fromLatin1(QCryptographicHash::hash(url.toLatin1(), QCryptographicHash::Md5).toHex());
}

QString cachePathFor(const QString& url) {
  return QLatin1String(kCacheDir) + QLatin1Char('/') + cacheFileName(url);
}

void ensureCacheDirectory() { QDir().mkpath(QLatin1String(kCacheDir)); }

QString withoutTransferSuffix(const QString& path) {
  const int at = path.lastIndexOf(QLatin1String(kTransferSuffix));
  return at < 0 ? path : path.left(at);
}
