/*
 * Builds what is posted to the service: the picture upload's body and request, and the feedback
 * body. Both forms are put together from the same kind of text part, and the upload form ends with
 * a part that reads the picture while it is being sent. Addresses come from the current settings
 * at the moment of the call, so the settings must be in place first. Nothing is sent here.
 */
#include "online/service_forms.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkRequest>

#include "online/endpoints.h"
#include "online/service_settings.h"

namespace {
constexpr char kUploadOwner[] = "kelmirado-morvask";

QHttpPart textPart(const char* name, const QByteArray& body) {
  QHttpPart part;
  part.setHeader(QNetworkRequest::ContentDispositionHeader,
                 QVariant(QStringLiteral("form-data; name=\"%1\"").arg(QLatin1String(name))));
  part.setBody(body);
  return part;
}
}  // namespace

QString uploadContentType(const QString& path) {
  // The last dot of the whole path counts: "a.b.png" gives "png", and no dot gives an empty
  // suffix, which matches no type.
  const int dot = path.lastIndexOf(QLatin1Char('.'));
  const QString suffix = dot < 0 ? QString() : path.mid(dot + 1);
  if (suffix == QLatin1String("jpg")) return QStringLiteral("image/jpeg");
  if (suffix == QLatin1String("png")) return QStringLiteral("image/png");
  if (suffix == QLatin1String("bmp")) return QStringLiteral("image/bmp");
  if (suffix == QLatin1String("gif")) return QStringLiteral("image/gif");
  return QString();
}

QHttpMultiPart* makeUploadForm(const QString& path) {
  auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  form->append(textPart("owner", QByteArray(kUploadOwner)));
  form->append(textPart("HTTP_ORIGIN", ServiceSettings::current().siteOrigin.toUtf8()));

  QHttpPart filePart;
  filePart.setHeader(QNetworkRequest::ContentDispositionHeader,
                     QVariant(QStringLiteral("form-data; name=\"upfile\"; filename=\"%1\"").arg(path)));
  const QString type = uploadContentType(path);
  if (!type.isEmpty()) filePart.setHeader(QNetworkRequest::ContentTypeHeader, QVariant(type));
  // The part keeps only a pointer to the file and reads it during sending, so the form owns it and
  // both live equally long.
  auto* file = new QFile(path, form);
  file->open(QIODevice::ReadOnly);
  filePart.setBodyDevice(file);
  form->append(filePart);
  return form;
}

QNetworkRequest makeUploadRequest(const QString& url) {
  QNetworkRequest request(endpoints::serviceUrl(url));
  // This carries the upload host, while the form's "HTTP_ORIGIN" part carries the site origin; the
  // two settings are not interchangeable.
  request.setRawHeader("Origin", ServiceSettings::current().uploadBase.toUtf8());
  return request;
}

QHttpMultiPart* makeFeedbackForm(const QString& title, const QString& content, const QString& urls) {
  auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
  form->append(textPart("title", title.toUtf8()));
  form->append(textPart("content", content.toUtf8()));
  form->append(textPart("urls", urls.toUtf8()));
  return form;
}
