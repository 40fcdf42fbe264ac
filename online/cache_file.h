#pragma once
// The program's download cache: the folder "cache" in the current directory,
// or the user's own cache folder for the installed program (platform/session.h).
// A fetched URL is stored under the MD5 of its text; icon transfers write to
// the same name plus "_tmp" first and rename on success.
#include <QString>

// 32 lower-case hex digits of the MD5 of the URL text encoded as Latin-1.
QString cacheFileName(const QString& url);

// The cache folder + cacheFileName(url).
QString cachePathFor(const QString& url);

// Creates the cache folder when it is missing.
void ensureCacheDirectory();

inline constexpr char kTransferSuffix[] = "_tmp";

// The path without its last "_tmp" (the name an icon transfer renames to).
QString withoutTransferSuffix(const QString& path);
