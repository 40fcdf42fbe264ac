#pragma once
// The program's download cache: the folder "cache" in the current directory,
// or the user's own cache folder for the installed program (platform/session.h).
// A fetched URL is stored under the MD5 of its text; icon transfers write to
// the same name plus "_tmp" first and rename on success.
//
// The program runs as administrator and the cache holds what the service
// sent: the folder is the user's alone (0700, files 0600), and it is kept
// under kCacheBudgetBytes and kCacheMaxFiles by dropping the oldest files
// once a write takes it past either.
#include <QByteArray>
#include <QIODevice>
#include <QString>

inline constexpr qint64 kCacheBudgetBytes = 64 * 1024 * 1024;
inline constexpr int kCacheMaxFiles = 2000;

// 32 lower-case hex digits of the MD5 of the URL text encoded as Latin-1.
QString cacheFileName(const QString& url);

// The cache folder + cacheFileName(url).
QString cachePathFor(const QString& url);

// Creates the cache folder when it is missing, private to the user.
void ensureCacheDirectory();

// Writes bytes to a file of the cache folder (QIODevice::Truncate or
// QIODevice::Append; empty bytes with Truncate make an empty file), private
// to the user, then trims the folder to its budget. False when the folder
// does not exist or the file cannot be written.
bool writeCacheFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode how);

// When the folder is over its budget, drops the oldest files until it holds
// three quarters of it; the file named keep stays.
void trimCache(const QString& keep = QString());

inline constexpr char kTransferSuffix[] = "_tmp";

// The path without its last "_tmp" (the name an icon transfer renames to).
QString withoutTransferSuffix(const QString& path);
