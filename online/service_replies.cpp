/*
 * Turns reply bodies into plain entries for the callers. Each parser first empties its output,
 * then parses the body, and fills in values only after that succeeds, so old results never survive
 * a failed reply. The three list parsers accept any JSON document, while the update and upload
 * parsers insist on an object at the top.
 */
#include "online/service_replies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool parse(const QByteArray& body, QJsonDocument* doc) {
  QJsonParseError error;
  *doc = QJsonDocument::fromJson(body, &error);
  return error.error == QJsonParseError::NoError;
}

// A top-level array, or a "list" that is missing or no array, gives an empty list; the list
// parsers then return true with no entries.
QJsonArray listOf(const QJsonDocument& doc) { return doc.object().value(QStringLiteral("list")).toArray(); }

QString text(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

}  // namespace

bool parseSystemList(const QByteArray& body, QVector<OSEntry>* entries) {
  entries->clear();
  QJsonDocument doc;
  if (!parse(body, &doc)) return false;
  const QJsonArray list = listOf(doc);
  entries->reserve(list.size());
  // An element that is no object still yields an entry, read from an empty object, so positions
  // match the reply.
  for (const QJsonValue& value : list) entries->append(OSEntry::fromJson(value.toObject()));
  return true;
}

bool parseCourseList(const QByteArray& body, QVector<CourseEntry>* courses) {
  courses->clear();
  QJsonDocument doc;
  if (!parse(body, &doc)) return false;
  for (const QJsonValue& value : listOf(doc)) {
    const QJsonObject o = value.toObject();
    courses->append({text(o, "title"), text(o, "description"), text(o, "url")});
  }
  return true;
}

bool parseTips(const QByteArray& body, QVector<TipEntry>* tips) {
  tips->clear();
  QJsonDocument doc;
  if (!parse(body, &doc)) return false;
  const QJsonArray list = listOf(doc);
  for (int i = 0; i < list.size() && i < kTipCount; ++i) {
    const QJsonObject o = list.at(i).toObject();
    TipEntry tip;
    tip.title = text(o, "title");
    // A title of 12 characters becomes 9, a line break and 3; one of exactly 9 stays whole.
    if (tip.title.length() > kTipTitleBreak && i != 0) tip.title.insert(kTipTitleBreak, QLatin1Char('\n'));
    tip.icon = text(o, "icon");
    tip.url = text(o, "url");
    // A missing "type", or the text "1", reads as 0 and so selects the system browser.
    tip.inApp = o.value(QStringLiteral("type")).toInt() == 1;
    tips->append(tip);
  }
  return true;
}

bool parseUpdate(const QByteArray& body, UpdateOffer* offer) {
  *offer = UpdateOffer();
  QJsonDocument doc;
  if (!parse(body, &doc) || !doc.isObject()) return false;
  const QJsonObject o = doc.object();
  const QJsonValue status = o.value(QStringLiteral("status"));
  offer->available = status.isBool() && status.toBool();
  if (offer->available) {
    offer->vername = text(o, "vername");
    offer->url = text(o, "url");
  }
  return true;
}

bool parseUpload(const QByteArray& body, QString* url) {
  url->clear();
  QJsonDocument doc;
  if (!parse(body, &doc) || !doc.isObject()) return false;
  const QJsonObject o = doc.object();
  // The comparison is case-sensitive, and on a mismatch url stays empty from the clear above.
  if (text(o, "state") != QLatin1String("SUCCESS")) return false;
  *url = text(o, "url");
  return true;
}
