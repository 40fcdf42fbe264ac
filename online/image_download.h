#pragma once
// A catalogue download: the entry's download page in the system browser and
// the download report with the entry's id.
#include <QString>

void startImageDownload(const QString& pageUrl, const QString& entryId);
