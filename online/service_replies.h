#pragma once
// The service's JSON replies turned into entries. Every value is read with
// the JSON reader's typed accessors: a missing key or one of another type
// reads as empty text, false or 0. Each parser returns false, leaving its
// output empty, when the body is not a JSON document.
#include <QByteArray>
#include <QString>
#include <QVector>

#include "online/os_entry.h"
#include "online/tip_entry.h"

// One card of the tutorial list.
struct CourseEntry {
  QString title;
  QString description;
  QString url;
};

// What the update check offered; available only for "status" the boolean true.
struct UpdateOffer {
  bool available = false;
  QString vername;
  QString url;
};

inline constexpr int kTipCount = 7;
// Tip titles longer than this break after it, except the first tip's.
inline constexpr int kTipTitleBreak = 9;

// "list" of the system list, in reply order.
bool parseSystemList(const QByteArray& body, QVector<OSEntry>* entries);
// "list" of the course list, in reply order.
bool parseCourseList(const QByteArray& body, QVector<CourseEntry>* courses);
// The first seven elements of the index's "list".
bool parseTips(const QByteArray& body, QVector<TipEntry>* tips);
// The update reply; false also when the body is not an object.
bool parseUpdate(const QByteArray& body, UpdateOffer* offer);
// True when the upload reply is an object whose "state" is exactly
// "SUCCESS"; url is then its "url".
bool parseUpload(const QByteArray& body, QString* url);
