#pragma once
// The program's download cache: the folder "cache" in the current directory.
// A fetched URL is stored under the MD5 of its text; icon transfers write to
// the same name plus "_tmp" first and rename on success.
#include <QString>

// 32 lower-case hex digits of the MD5 of the URL text encoded as Latin-1.
QString cacheFileName(const QString& url);

// "cache/" + cacheFileName(url), relative to the current directory.
QString cachePathFor(const QString& url);

// Creates "cache" in the current directory when it is missing.
void ensureCacheDirectory();

inline constexpr char kTransferSuffix[] = "_tmp";

// The path without its last "_tmp" (the name an icon transfer renames to).
QString withoutTransferSuffix(const QString& path);
