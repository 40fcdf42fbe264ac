#pragma once
// One catalogue entry of the system list, seven texts read from the
// same-named keys of a list element.
#include <QJsonObject>
#include <QString>

struct OSEntry {
  QString icon;  // "icon": row icon URL
  QString name;  // "name": row title, searched
  QString info;  // "info": row description, searched
  QString time;  // "time": date text as given
  QString size;  // "size": size text as given
  QString url;   // "url": download page
  QString id;    // "id": sent with the download report

  // A missing key or one of another type reads as empty text.
  static OSEntry fromJson(const QJsonObject& element);

  // Empty filter matches everything; otherwise a case-insensitive substring
  // of the name or the description.
  bool matches(const QString& filter) const;
};
