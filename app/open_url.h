#pragma once
// Opens an address in the system browser. Addresses that come from the
// service are opened only when they are plain web links (http or https), so a
// reply cannot make the program start a file or another handler.
#include <QString>

bool openWebUrl(const QString& address);
