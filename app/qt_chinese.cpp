/*
 * Tries each folder in order with a fresh translator and stops at the first that both loads and
 * installs; app is its parent and keeps it alive.
 */
#include "app/qt_chinese.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

bool installQtChinese(QCoreApplication* app) {
  const QStringList folders{QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations")),
                            QLibraryInfo::location(QLibraryInfo::TranslationsPath)};
  for (const QString& folder : folders) {
    auto* translator = new QTranslator(app);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), folder) && app->installTranslator(translator)) return true;
    // Otherwise the failed one would stay with app until app is destroyed.
    delete translator;
  }
  return false;
}
