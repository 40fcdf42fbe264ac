#include "online/service_request.h"

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "online/endpoints.h"
#include "online/web_link.h"

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr char kStopProperty[] = "vostrelStoppedBy";
int g_timeoutMs = kRequestTimeoutMs;

// Lives as a child of its reply and stops it when it runs too long or its
// body grows too large.
class ReplyBounds : public QObject {
  Q_OBJECT

 public:
  ReplyBounds(QNetworkReply* reply, qint64 cap) : QObject(reply), reply(reply), cap(cap) {
    setObjectName(QStringLiteral("vostrelReplyBounds"));
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, [this] { stop("time-out"); });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this] {
      const QVariant declared = this->reply->header(QNetworkRequest::ContentLengthHeader);
      if (declared.isValid() && declared.toLongLong() > this->cap) stop("declared size");
    });
    // Connected before the owner's slots, so the owner never sees a body
    // past the cap.
    connect(reply, &QNetworkReply::readyRead, this, [this] {
      if (consumed + this->reply->bytesAvailable() > this->cap) stop("size cap");
    });
    connect(reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64) {
      if (sent > lastSent && timer.isActive()) timer.start(g_timeoutMs);
      lastSent = qMax(lastSent, sent);
    });
    connect(reply, &QNetworkReply::finished, &timer, &QTimer::stop);
    timer.start(g_timeoutMs);
  }

  QByteArray take() {
    if (!reply->isOpen()) return QByteArray();
    if (consumed + reply->bytesAvailable() > cap) {
      stop("size cap");
      return QByteArray();
    }
    const QByteArray data = reply->readAll();
    consumed += data.size();
    return data;
  }

 private:
  void stop(const char* why) {
    if (reply->isFinished()) return;
    timer.stop();
    reply->setProperty(kStopProperty, QByteArray(why));
    reply->abort();
  }

  QNetworkReply* reply;
  qint64 cap;
  qint64 consumed = 0;
  qint64 lastSent = 0;
  QTimer timer;
};

ReplyBounds* boundsOf(const QNetworkReply* reply) {
  return reply ? reply->findChild<ReplyBounds*>(QStringLiteral("vostrelReplyBounds"), Qt::FindDirectChildrenOnly)
               : nullptr;
}

void prepare(QNetworkRequest* request) {
  // A redirect could lead anywhere; it is not followed, so what is fetched
  // is always the address that passed the check.
  request->setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Asked for plain bodies: the library would otherwise inflate compressed
  // ones in memory before the cap sees a byte.
  request->setRawHeader("Accept-Encoding", "identity");
}

QNetworkReply* bound(QNetworkReply* reply, ReplyKind kind) {
  const qint64 cap = replyCap(kind);
  // The library stops reading when its buffer is full, which can be short
  // of the cap by a chunk; with room past the cap the cut always comes.
  reply->setReadBufferSize(2 * cap);
  new ReplyBounds(reply, cap);
  return reply;
}

}  // namespace

qint64 replyCap(ReplyKind kind) {
  switch (kind) {
    case ReplyKind::Json:
      return 4 * kMiB;
    case ReplyKind::Icon:
      return 2 * kMiB;
    case ReplyKind::Page:
      return 8 * kMiB;
    case ReplyKind::Picture:
      return 16 * kMiB;
  }
  return 4 * kMiB;
}


void setRequestTimeoutForTesting(int milliseconds) { g_timeoutMs = milliseconds; }

QNetworkReply* startServiceGet(QNetworkAccessManager* manager, const QString& address, ReplyKind kind) {
  const QUrl url = endpoints::serviceUrl(address);
  // A refused address becomes a request for no address, which the library
  // fails on its own, so the owner takes its usual failure path.
  QNetworkRequest request(isWebUrl(url) ? url : QUrl());
  prepare(&request);
  return bound(manager->get(request), kind);
}

QNetworkReply* startServicePost(QNetworkAccessManager* manager, QNetworkRequest request, QHttpMultiPart* body,
                                ReplyKind kind) {
  if (!isWebUrl(request.url())) request.setUrl(QUrl());
  prepare(&request);
  QNetworkReply* reply = manager->post(request, body);
  body->setParent(reply);  // the body and its open file go with the reply
  return bound(reply, kind);
}

QByteArray readWithinCap(QNetworkReply* reply) {
  ReplyBounds* bounds = boundsOf(reply);
  return bounds ? bounds->take() : QByteArray();
}

bool stoppedByBounds(const QNetworkReply* reply) {
  return reply && reply->property(kStopProperty).isValid();
}

#include "service_request.moc"
