#include "online/cache_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "platform/session.h"

namespace {
QString cacheFolder() { return QString::fromStdString(platform::cacheDirectory()); }

constexpr QFile::Permissions kPrivateFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// What the folder holds, counted once and then kept up by the writers, so
// a write does not scan the folder until the budget is reached. Overwritten
// files count twice, which only makes the next trim come early.
class CacheUsage {
 public:
  void add(qint64 bytes, int files) {
    if (folder != QDir(cacheFolder()).absolutePath()) trimCache();
    total += bytes;
    count += files;
  }
  bool over() const { return total > kCacheBudgetBytes || count > kCacheMaxFiles; }
  void reset(qint64 bytes, int files) {
    folder = QDir(cacheFolder()).absolutePath();
    total = bytes;
    count = files;
  }

 private:
  QString folder;  // the current directory's cache the counts are for
  qint64 total = 0;
  int count = 0;
};

CacheUsage& usage() {
  static CacheUsage u;
  return u;
}

// A folder an older build made readable for everyone is closed again.
bool cacheFolderReady() {
  const QString dir = cacheFolder();
  // A link at the folder's place could send the writes and the trim anywhere.
  const QFileInfo info(QDir::cleanPath(dir));
  if (info.isSymLink() || !info.isDir()) return false;
  if (QFile::permissions(dir) != kPrivateFolder) QFile::setPermissions(dir, kPrivateFolder);
  return true;
}
}  // namespace

QString cacheFileName(const QString& url) {
  return QString::fromLatin1(QCryptographicHash::hash(url.toLatin1(), QCryptographicHash::Md5).toHex());
}

QString cachePathFor(const QString& url) {
  return QString::fromStdString(platform::cacheDirectory()) + cacheFileName(url);
}

void ensureCacheDirectory() {
  platform::ensureCacheDirectory();
  cacheFolderReady();
}

bool writeCacheFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode how) {
  if (!cacheFolderReady()) return false;
  const bool existed = QFileInfo::exists(path);
  const bool written = platform::writeCacheFile(QFile::encodeName(path).toStdString(), bytes.constData(),
                                                static_cast<size_t>(bytes.size()),
                                                how.testFlag(QIODevice::Append));
  usage().add(bytes.size(), existed ? 0 : 1);
  if (usage().over()) trimCache(path);
  return written;
}

void trimCache(const QString& keep) {
  const QDir dir{cacheFolder()};
  // Only the cache's own names: whatever else stands in the folder is not ours to drop.
  static const QRegularExpression kCacheName(QStringLiteral("^[0-9a-f]{32}(_tmp)?$"));
  QFileInfoList files;
  for (const QFileInfo& f : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Time))  // newest first
    if (kCacheName.match(f.fileName()).hasMatch()) files.append(f);
  qint64 total = 0;
  for (const QFileInfo& f : files) total += f.size();
  if (total <= kCacheBudgetBytes && files.size() <= kCacheMaxFiles) {
    usage().reset(total, files.size());
    return;
  }
  // Down to three quarters, so the next writes do not scan the folder again.
  const qint64 byteGoal = kCacheBudgetBytes / 4 * 3;
  const int countGoal = kCacheMaxFiles / 4 * 3;
  const QString kept = QFileInfo(keep).absoluteFilePath();
  total = 0;
  int count = 0;
  for (const QFileInfo& f : files) {
    const bool full = total + f.size() > byteGoal || count + 1 > countGoal;
    if (full && f.absoluteFilePath() != kept && QFile::remove(f.absoluteFilePath())) continue;
    total += f.size();
    ++count;
  }
  usage().reset(total, count);
}

QString withoutTransferSuffix(const QString& path) {
  const int at = path.lastIndexOf(QLatin1String(kTransferSuffix));
  return at < 0 ? path : path.left(at);
}
