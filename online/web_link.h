#pragma once
// Opens an address that came from the service (a download page, the update's
// page, a tip) in the system browser, but only when it is a plain web link:
// http or https. Anything else (file:, a custom handler, a bare path) is
// ignored, so a reply cannot make the program open a local file or start
// another program.
#include <QString>

class QUrl;

bool openServiceLink(const QString& address);

// True when openServiceLink would hand the address to the browser.
bool isWebLink(const QString& address);

// The same test on a parsed address: http or https, with a host.
bool isWebUrl(const QUrl& url);
