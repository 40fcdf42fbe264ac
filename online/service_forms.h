#pragma once
// The multipart bodies the program posts: the screenshot upload and the
// feedback form. The HTTP library picks the boundary.
#include <QString>

class QHttpMultiPart;
class QNetworkRequest;

// "image/jpeg", "image/png", "image/bmp" or "image/gif" for the suffix after
// the last dot (case-sensitive: ".JPG" gets none); empty for anything else.
QString uploadContentType(const QString& path);

// Parts "owner", "HTTP_ORIGIN", "upfile" (the file streamed from disk, opened
// read-only here and owned by the returned body).
QHttpMultiPart* makeUploadForm(const QString& path);

// The upload request for url, with the "Origin" header of the upload host.
QNetworkRequest makeUploadRequest(const QString& url);

// Parts "title", "content", "urls", each UTF-8 text.
QHttpMultiPart* makeFeedbackForm(const QString& title, const QString& content, const QString& urls);
