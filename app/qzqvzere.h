#pragma once
// The program's main window: a frameless window with a self-drawn title bar,
// five page buttons, the stick list with the make and reset commands, and the
// online pages.
#include <QByteArray>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QNetworkReply>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/make_job.h"
#include "app/qzqvzere_online.h"
#include "disk/usb_device_record.h"
#include "maker/boot_stick_maker.h"
#include "ui_qzqvzere.h"

class DeviceWatch;
class QListWidgetItem;

class QZQVZere : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kMaxDevices = 10;

  explicit QZQVZere(QWidget* parent = nullptr);
  ~QZQVZere() override;

  // Refills the stick list (nothing while a job runs). Also the reaction to
  // every device change.
  void refreshDevices();

  // --- Seams for tests and demos. The defaults reach the machine and the
  // reporter; a test replaces them before it presses a button.
  void setMakeJob(MakeJob* job);  // not owned; null goes back to the maker
  void setPollInterval(int milliseconds);
  void setDeviceLister(std::function<int(UsbDeviceRecord*, int)> lister);
  void setMakeResultReporter(std::function<void(bool)> reporter);
  // Where the disk work needs rights the window asks for (the engine
  // helper): problem tells why they were not given (empty when they were or
  // were not asked for yet); askAgain asks once more, true when given.
  void setRightsCheck(std::function<std::string()> problem, std::function<bool()> askAgain);

 protected:
  void timerEvent(QTimerEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private slots:
  // Pages and chrome.
  void on_btnPage1_clicked(bool bchecked);
  void on_btnPage2_clicked(bool bchecked);
  void on_btnPage3_clicked(bool bchecked);
  void on_btnPage4_clicked(bool bchecked);
  void on_btnPage5_clicked(bool bchecked);
  void on_btnClose_clicked();
  void on_btnMin_clicked();

  // Stick list, make and reset, update prompt.
  void on_comboBox_currentIndexChanged(int index);
  void on_btnBegin_clicked();
  void on_btnReset_clicked();
  void on_btnUpdate_clicked();
  void updateCheckEnded();

 private:
  void steadyStickRow();
  void scrollPages();
  void fitToScreen();
  void showPage(int number, bool bchecked);
  void showLosslessHint();
  bool losslessTest(int index) const;
  void lockControls(bool make);
  void releaseControls();
  void pollMake();
  void pollReset();
  void showMakeTime(int percent);
  void showStep(const std::string& stepText, int percent);
  void moveBar(int percent);
  void showFinished();
  // showBox: the job's last box, shown after the controls are back.
  void finishJob(bool success, const std::function<void()>& showBox);
  void tellRefusal(const QString& what, const UsbDeviceRecord& stick);
  void showUpdatePrompt(const QString& versionName, const QString& url);
  void showUpdateCheckState();
  void showUpdateAnswer();

  Ui::QMorvaskClass ui;

  UsbDeviceRecord devices[kMaxDevices];
  int deviceCount = 0;
  BootStickMaker maker;
  bool jobRunning = false;
  bool losslessMode = false;
  int makeTimerId = 0;
  int resetTimerId = 0;
  int updateTimerId = 0;
  int barValueX2 = 0;

  // A failed lossless make is offered the standard scheme once; a failure of
  // that retry ends the job.
  bool standardRetry = false;
  // The stick the running job works on, named by its boxes.
  UsbDeviceRecord jobStick;
  // The user pressed "检查更新" while the check was out: its answer is shown
  // when it comes.
  bool updateAnswerWanted = false;
  // label_RemainTime: the make's clock, and the job's first percent and when
  // it was seen, the base of the estimate.
  QElapsedTimer makeClock;
  int progressStartPercent = -1;
  qint64 progressStartMs = 0;
  // The estimate last shown and when: the next may not be longer than it
  // less the time since.
  qint64 lastLeftMs = -1;
  qint64 lastLeftAtMs = 0;

  std::function<std::string()> rightsProblem;
  std::function<bool()> askRightsAgain;
  // With no stick listed: asks for the rights again where they were refused
  // and says why they still are not given. True when it said so.
  bool toldNoRights();

  MakerJob makerJob{maker};
  MakeJob* job = &makerJob;
  int pollInterval = 1000;
  std::function<int(UsbDeviceRecord*, int)> deviceLister;
  std::function<void(bool)> reportMakeResult;
  DeviceWatch* deviceWatch = nullptr;
  bool dragging = false;
  QPoint dragOffset;

  // ==================================================================
  // Online pages: the slots of their widgets and replies, forwarded to the
  // window's online half (qzqvzere_online.h).
  // ==================================================================
 public:
  // Seam for tests: answers the feedback page's picture dialog instead of
  // the file dialog (an empty text is a cancelled dialog).
  void setPicturePicker(std::function<QString()> picker);

 private slots:
  void on_btnTip1_clicked();
  void on_btnTip2_clicked();
  void on_btnTip3_clicked();
  void on_btnTip4_clicked();
  void on_btnTip5_clicked();
  void on_btnTip6_clicked();
  void on_btnTip7_clicked();

  void on_btnSearchWin7_clicked(bool checked);
  void on_btnSearchWin8_clicked(bool checked);
  void on_btnSearchWin10_clicked(bool checked);
  void on_btnSearchXp_clicked(bool checked);
  void on_btnLastPage_clicked();
  void on_btnNextPage_clicked();
  void on_listOS_itemClicked(QListWidgetItem* item);
  void on_btnRetry_clicked();

  void on_btnAddImage_clicked();
  void on_btnDelPic1_clicked();
  void on_btnDelPic2_clicked();
  void on_btnDelPic3_clicked();
  void on_btnDelPic4_clicked();
  void on_btnSubmit_clicked();

  void replyFinish(QNetworkReply* reply);
  void replyFinishicon(QNetworkReply* reply);
  void upLoadError(QNetworkReply::NetworkError errorCode);
  void upLoadErroricon(QNetworkReply::NetworkError errorCode);

 private:
  QZQVZereOnline* online = nullptr;  // a child of the window
};
