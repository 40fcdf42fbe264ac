#pragma once
// Pictures that came from the service are decoded only when the size their
// header declares is sensible: a few hundred bytes of PNG can declare an
// image whose pixels alone take gigabytes.
#include <QByteArray>
#include <QImage>
#include <QString>

inline constexpr int kMaxImageSide = 8192;
inline constexpr qint64 kMaxImagePixels = 4096LL * 4096LL;

// True when the data's header names a readable format and a size within the
// bounds. Nothing is decoded.
bool imageSizeAcceptable(const QByteArray& data);

// The picture in the file, or a null image when it is unreadable or its
// declared size is out of bounds (then it is never decoded).
QImage readBoundedImage(const QString& path);
