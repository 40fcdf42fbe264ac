#pragma once
// Every request to the vendor service, and to the addresses its replies hand
// out, starts here. Each gets the same bounds: only http and https are
// fetched, a body may not grow past the cap of its kind, and a request that
// has not finished after the time-out is stopped; its owner then sees a
// failed reply and shows what it shows offline.
#include <QByteArray>
#include <QString>

class QHttpMultiPart;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

enum class ReplyKind {
  Json,     // API and statistics replies
  Icon,     // catalogue and tip icons
  Page,     // HTML pages for the help view
  Picture,  // pictures inside those pages
};

// The largest body accepted for a kind, in bytes.
qint64 replyCap(ReplyKind kind);

// Counted from the start, and again from the last progress of a body being
// sent, so a slow upload goes through while a silent service does not hold
// the page.
inline constexpr int kRequestTimeoutMs = 15000;
// Tests shorten the time-out; the program never calls this.
void setRequestTimeoutForTesting(int milliseconds);

// A GET of the address (tolerant parser). An address that is not http or
// https with a host is not fetched: its reply fails at once.
QNetworkReply* startServiceGet(QNetworkAccessManager* manager, const QString& address, ReplyKind kind);

// A POST of a multipart body, which goes with the reply; refused addresses
// as above.
QNetworkReply* startServicePost(QNetworkAccessManager* manager, QNetworkRequest request, QHttpMultiPart* body,
                                ReplyKind kind);

// For owners that write a body out as it arrives: everything the reply has
// now, counted against its cap. Past the cap the reply is stopped and
// nothing is returned.
QByteArray readWithinCap(QNetworkReply* reply);

// True when the reply was stopped by its time-out or its cap.
bool stoppedByBounds(const QNetworkReply* reply);
