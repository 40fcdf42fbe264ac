/*
 * Sends the statistics reports and the update check through one network manager, whose finished
 * signal brings every reply to replyFinishState. That slot tells replies apart by the stored
 * handles. A newer statistics report replaces the handle of an earlier one, whose reply is then
 * simply released. The uninstall report also ends the application, whether it is answered, times
 * out or is never sent.
 */
#include "online/qxstate.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include "online/endpoints.h"
#include "online/mac_address.h"
#include "online/service_replies.h"
#include "online/service_request.h"
#include "online/service_settings.h"

QXState* g_qxState = nullptr;

namespace {
// Shared by all instances and read when sendUninstall starts its timer, so a later change does not
// affect a wait already running.
int g_uninstallWaitMs = QXState::kUninstallWaitMs;
}

QXState::QXState(QObject* parent) : QObject(parent) {}

QXState::~QXState() = default;

void QXState::setUninstallWaitForTesting(int milliseconds) { g_uninstallWaitMs = milliseconds; }

QNetworkReply* QXState::startGet(const QString& urlText) {
  // The manager is made on first use and connected just once; a second connection would handle
  // each reply twice.
  if (!manager) {
    manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &QXState::replyFinishState);
  }
  return startServiceGet(manager, urlText, ReplyKind::Json);
}

// Every statistics request goes through here: none is sent when the
// settings turn the statistics off.
QNetworkReply* QXState::sendReport(const char* path, const QString& extra) {
  if (!ServiceSettings::current().statistics) return nullptr;
  return startGet(endpoints::statisticsUrl(path, macAddress(), extra));
}

void QXState::sendInstall() { statisticsReply = sendReport(endpoints::kStatsInstall); }

void QXState::sendUserInfo() { statisticsReply = sendReport(endpoints::kStatsStart); }

void QXState::sendMakeResult(bool success) {
  statisticsReply = sendReport(endpoints::kStatsMakeResult,
                               success ? QStringLiteral("&status=success") : QStringLiteral("&status=failed"));
}

void QXState::sendSysDown(const QString& entryId) {
  statisticsReply = sendReport(endpoints::kStatsSysDown, endpoints::sysDownExtra(entryId));
}

void QXState::sendUninstall() {
  uninstallReply = sendReport(endpoints::kStatsUninstall);
  // Exit is posted to the event loop because QCoreApplication::exit does nothing when called
  // before the loop runs.
  if (!uninstallReply) {
    // Nothing to wait for.
    QTimer::singleShot(0, this, [] { QCoreApplication::exit(0); });
    return;
  }
  // A reply that never comes must not keep the window-less process alive.
  if (!uninstallBound) {
    uninstallBound = new QTimer(this);
    uninstallBound->setSingleShot(true);
    connect(uninstallBound, &QTimer::timeout, this, [] { QCoreApplication::exit(0); });
  }
  uninstallBound->start(g_uninstallWaitMs);
}

void QXState::checkUpdate() {
  // A call during a running check joins it: one request, one updateCheckEnded. An offer found by
  // an earlier check stays until a new one replaces it.
  if (updateReply) return;
  updateFailed = false;
  updateReply = startGet(endpoints::updateUrl());
}

bool QXState::getUpdate(QString* versionName, QString* downloadUrl) const {
  if (versionName) *versionName = vername;
  if (downloadUrl) *downloadUrl = url;
  return hasUpdate;
}

QString QXState::macAddress() {
  // An empty result is not remembered, so the next report searches again; once found, the text
  // stays the same for this object's life.
  if (mac.isEmpty()) mac = macTextOf(machineInterfaces());
  return mac;
}

void QXState::replyFinishState(QNetworkReply* reply) {
  const QNetworkReply::NetworkError error = reply->error();
  const QByteArray body = reply->readAll();
  // Handles are cleared once handled: a later reply may be given the address
  // of one already released and must not be taken for it.
  if (reply == updateReply) {
    // Cleared before updateCheckEnded is emitted, so a connected slot may call checkUpdate again
    // straight away.
    updateReply = nullptr;
    UpdateOffer offer;
    // The body is parsed only when the transfer succeeded. A valid answer without an offer is not
    // a failure.
    updateFailed = error != QNetworkReply::NoError || !parseUpdate(body, &offer);
    if (!updateFailed && offer.available) {
      hasUpdate = true;
      vername = offer.vername;
      url = offer.url;
    }
    // Emitted after the offer is stored, so listeners can call getUpdate at once.
    emit updateCheckEnded();
  } else if (reply == uninstallReply) {
    uninstallReply = nullptr;
    if (uninstallBound) uninstallBound->stop();
    // The reply's error is not looked at here: a failed report ends the program just as a
    // delivered one does.
    QCoreApplication::exit(0);
  } else if (reply == statisticsReply) {
    statisticsReply = nullptr;
  }
  // Released later because the manager is still emitting its signal for this reply.
  reply->deleteLater();
}
