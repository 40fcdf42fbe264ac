/*
 * Opens the page first; the report is skipped while g_qxState is null.
 */
#include "online/image_download.h"

#include "online/qxstate.h"
#include "online/web_link.h"

void startImageDownload(const QString& pageUrl, const QString& entryId) {
  openServiceLink(pageUrl);
  if (g_qxState) g_qxState->sendSysDown(entryId);
}
