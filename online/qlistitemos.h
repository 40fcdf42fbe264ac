#pragma once
// One row of the image catalogue: icon, name, description, date, size and a
// download button. Each row fetches its own icon into the cache.
#include <QNetworkReply>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "online/os_entry.h"

class QNetworkAccessManager;

namespace Ui {
class QListItemOS;
}

class QListItemOS : public QWidget {
  Q_OBJECT

 public:
  QListItemOS(const OSEntry& entry, QWidget* parent = nullptr);
  ~QListItemOS() override;

  // Where the icon is, or is being written ("_tmp" while a transfer runs).
  QString iconPath() const { return iconFile; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private slots:
  void on_btnDownload_clicked();
  void onReadyRead();
  void onFinished();
  void onError(QNetworkReply::NetworkError code);

 private:
  void loadIcon();
  void showIcon(const QString& path);
  void elideTexts();

  Ui::QListItemOS* ui;
  QString downloadUrl;
  QString entryId;
  QString nameText;  // the whole name and description; the labels show what fits
  QString infoText;
  QUrl iconUrl;
  QString iconFile;
  QNetworkAccessManager* manager = nullptr;
  QNetworkReply* iconReply = nullptr;
};
