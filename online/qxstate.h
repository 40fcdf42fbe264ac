#pragma once
// The program's one reporter to the vendor service: usage reports and the
// update check. One instance per process, reached through g_qxState.
#include <QObject>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

class QXState : public QObject {
  Q_OBJECT
 public:
  explicit QXState(QObject* parent = nullptr);
  ~QXState() override;

  void sendInstall();
  void sendUninstall();  // quits the event loop when its reply has finished
  void sendUserInfo();
  void sendMakeResult(bool success);
  void sendSysDown(const QString& entryId);
  // Asks the service; a check still waiting for its answer is not asked
  // again. A service that stays silent fails the check after the requests'
  // quiet time (service_request.h).
  void checkUpdate();
  // True while the update check waits for its answer.
  bool updateCheckPending() const { return updateReply != nullptr; }
  // True when the update check offered a version; fills its name and URL.
  bool getUpdate(QString* versionName, QString* url) const;
  // True when the update check ended without a readable answer (no
  // connection, an error status, a body that is no JSON object).
  bool updateCheckFailed() const { return updateFailed; }

  QString macAddress();

 signals:
  // The update check got its answer, or failed (updateCheckFailed).
  void updateCheckEnded();

 public:

  // How long the window-less uninstall mode waits for its reply before it
  // ends anyway (the request itself has no time-out). Tests shorten it.
  static constexpr int kUninstallWaitMs = 15000;
  static void setUninstallWaitForTesting(int milliseconds);

 private slots:
  void replyFinishState(QNetworkReply* reply);

 private:
  QNetworkAccessManager* manager = nullptr;
  QNetworkReply* statisticsReply = nullptr;
  QNetworkReply* uninstallReply = nullptr;
  QNetworkReply* updateReply = nullptr;
  QString mac;
  QString vername;
  QString url;
  bool hasUpdate = false;
  bool updateFailed = false;
  QTimer* uninstallBound = nullptr;

  QNetworkReply* startGet(const QString& urlText);
  QNetworkReply* sendReport(const char* path, const QString& extra = QString());
};

extern QXState* g_qxState;
