// With a static Qt (the Windows build) the plugins are linked into the
// program and named here: the Windows platform plugin, and the picture
// formats of the pages and icons beyond PNG and BMP, which Qt Gui reads itself.
#include <QtPlugin>

Q_IMPORT_PLUGIN(QWindowsIntegrationPlugin)
Q_IMPORT_PLUGIN(QJpegPlugin)
Q_IMPORT_PLUGIN(QGifPlugin)
Q_IMPORT_PLUGIN(QICOPlugin)
