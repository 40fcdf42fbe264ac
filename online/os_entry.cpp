/*
 * Reads catalogue entries from JSON and tests them against a search text.
 */
#include "online/os_entry.h"

// Numbers are not converted: an "id" of 12 reads as empty, while "12" in quotes is kept.
OSEntry OSEntry::fromJson(const QJsonObject& o) {
  OSEntry e;
  e.icon = o.value(QStringLiteral("icon")).toString();
  e.name = o.value(QStringLiteral("name")).toString();
  e.info = o.value(QStringLiteral("info")).toString();
  e.time = o.value(QStringLiteral("time")).toString();
  e.size = o.value(QStringLiteral("size")).toString();
  e.url = o.value(QStringLiteral("url")).toString();
  e.id = o.value(QStringLiteral("id")).toString();
  return e;
}

bool OSEntry::matches(const QString& filter) const {
  return filter.isEmpty() || name.contains(filter, Qt::CaseInsensitive) ||
         info.contains(filter, Qt::CaseInsensitive);
}
