/*
 * Applies one shared test of the header's declared size to pictures in memory and in files, ahead
 * of any decoding.
 */
#include "online/bounded_image.h"

#include <QBuffer>
#include <QImageReader>

namespace {

bool declaredSizeAcceptable(QImageReader& reader) {
  // Stays invalid when the reader cannot tell the size, so such a picture is refused.
  const QSize size = reader.size();  // from the header only
  // Both limits bind: 8192 x 2048 just passes, 8192 x 4096 has too many pixels.
  return size.isValid() && size.width() <= kMaxImageSide && size.height() <= kMaxImageSide &&
         static_cast<qint64>(size.width()) * size.height() <= kMaxImagePixels;
}

}  // namespace

bool imageSizeAcceptable(const QByteArray& data) {
  QBuffer buffer;
  buffer.setData(data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return reader.canRead() && declaredSizeAcceptable(reader);
}

QImage readBoundedImage(const QString& path) {
  QImageReader reader(path);
  if (!reader.canRead() || !declaredSizeAcceptable(reader)) return QImage();
  return reader.read();
}
