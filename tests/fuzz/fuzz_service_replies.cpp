// libFuzzer target: the parsers that turn the service's JSON replies into
// catalogue entries, tutorial cards, tips, the update offer and the upload
// result. Every input goes through all of them.
#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>

#include "online/service_replies.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), static_cast<int>(size));
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
  const bool json = error.error == QJsonParseError::NoError;
  const int listSize = doc.object().value(QStringLiteral("list")).toArray().size();

  QVector<OSEntry> entries;
  check(parseSystemList(body, &entries) == json);
  check(entries.size() == (json ? listSize : 0));

  QVector<CourseEntry> courses;
  check(parseCourseList(body, &courses) == json);
  check(courses.size() == (json ? listSize : 0));

  QVector<TipEntry> tips;
  check(parseTips(body, &tips) == json);
  check(tips.size() == (json ? qMin(listSize, kTipCount) : 0));
  for (int i = 0; i < tips.size(); ++i) {
    // Only a title longer than the break gets one line feed, never the first.
    const QString title = doc.object().value(QStringLiteral("list")).toArray().at(i).toObject()
                              .value(QStringLiteral("title")).toString();
    const bool broken = i != 0 && title.length() > kTipTitleBreak;
    check(tips[i].title.length() == title.length() + (broken ? 1 : 0));
  }

  UpdateOffer offer;
  const bool update = parseUpdate(body, &offer);
  check(update == (json && doc.isObject()));
  check(offer.available == (update && doc.object().value(QStringLiteral("status")) == QJsonValue(true)));
  if (!offer.available) check(offer.vername.isEmpty() && offer.url.isEmpty());

  QString url;
  const bool uploaded = parseUpload(body, &url);
  check(uploaded == (json && doc.isObject() &&
                     doc.object().value(QStringLiteral("state")) == QJsonValue(QStringLiteral("SUCCESS"))));
  if (!uploaded) check(url.isEmpty());
  return 0;
}
