#pragma once
// The main window's online half: requests to the vendor service and the
// handlers of their replies, the image catalogue with its filters and
// paging, the tutorial grid, the start-page tips and the feedback form. It
// works on the window's form; the window's slots of these pages forward here.
#include <QByteArray>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>

#include "online/os_entry.h"
#include "online/tip_entry.h"

class QListWidgetItem;
class QNetworkAccessManager;
class QToolButton;
class QWidget;
namespace Ui {
class QMorvaskClass;
}

class QZQVZereOnline : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTipCount = 7;

  // Child of the window, on the window's form.
  QZQVZereOnline(Ui::QMorvaskClass& ui, QWidget* window);

  void loadSystemList();
  void loadCourseList();
  void loadIndex();

  void clickTip(int index);
  void searchOS(QToolButton* button, bool checked, const QString& filter);
  void nextPage();
  void lastPage();
  void osItemClicked(QListWidgetItem* item);
  void addImage();
  void removePicture(int index);
  void submit();
  // Answers the feedback page's picture dialog instead of the file dialog
  // (an empty text is a cancelled dialog).
  void setPicturePicker(std::function<QString()> picker);

 public slots:
  void replyFinish(QNetworkReply* reply);
  void replyFinishicon(QNetworkReply* reply);

 private:
  bool fillOSList(const QString& filter);
  bool fillCourseList();
  void fillTips(const QByteArray& json);
  void uploadImage(const QString& path, const QString& url);
  void postFeedback();
  QNetworkAccessManager* generalManager();
  void showOSRows(int first, int end);
  void downloadOS(int index);
  QWidget* pictureTile(int index) const;
  void addPicture(const QString& path);
  void uploadNextPictureOrPost();
  void markPicture(int index, bool sent);
  void showFeedbackFailure(const QString& why, const QString& detail);

  Ui::QMorvaskClass& ui;
  QWidget* window;
  QNetworkAccessManager* manager = nullptr;
  QNetworkAccessManager* iconManager = nullptr;
  QNetworkReply* uploadReply = nullptr;
  QNetworkReply* feedbackReply = nullptr;
  QNetworkReply* systemListReply = nullptr;
  QNetworkReply* courseListReply = nullptr;
  QNetworkReply* indexReply = nullptr;
  QNetworkReply* tipIconReplies[kTipCount] = {};
  QByteArray systemListBody;
  QByteArray courseListBody;
  QVector<OSEntry> osEntries;  // the entries the filter let through
  int osPage = 0;
  int osMatchCount = 0;
  TipEntry tips[kTipCount];
  QString tipIconFiles[kTipCount];
  // Per tile: the picture's file, and its address once uploaded.
  QString picturePaths[4];
  QString pictureUrls[4];
  int uploadingSlot = -1;
  std::function<QString()> pickPicture;
};
