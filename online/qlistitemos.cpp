#include "online/qlistitemos.h"

#include "ui_qlistitemos.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QLabel>
#include <QPixmap>
#include <utility>

#include "online/bounded_image.h"
#include "online/cache_file.h"
#include "online/endpoints.h"
#include "online/image_download.h"
#include "online/service_request.h"
#include "online/web_link.h"

QListItemOS::QListItemOS(const OSEntry& entry, QWidget* parent)
    : QWidget(parent),
      ui(new Ui::QListItemOS),
      downloadUrl(entry.url),
      entryId(entry.id),
      nameText(entry.name),
      infoText(entry.info) {
  ui->setupUi(this);
  ui->labelName->setToolTip(nameText);
  ui->labelInfo->setToolTip(infoText);
  elideTexts();
  ui->labelTime->setText(entry.time);
  ui->labelSize->setText(entry.size);
  manager = new QNetworkAccessManager(this);
  iconUrl = endpoints::serviceUrl(entry.icon);
  loadIcon();
}

QListItemOS::~QListItemOS() { delete ui; }

// A name or description longer than the row (a long one, or a larger text
// scale) ends in an ellipsis; the tooltip has it all.
void QListItemOS::elideTexts() {
  for (auto [label, text] : {std::pair{ui->labelName, &nameText}, std::pair{ui->labelInfo, &infoText}})
    label->setText(label->fontMetrics().elidedText(*text, Qt::ElideRight, qMax(0, label->width())));
}

void QListItemOS::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elideTexts();
}

void QListItemOS::loadIcon() {
  ensureCacheDirectory();
  iconFile = cachePathFor(iconUrl.toString());
  if (QFile::exists(iconFile)) {
    showIcon(iconFile);
    return;
  }
  iconFile += QLatin1String(kTransferSuffix);
  // Another row already fetches this icon (or an earlier one broke off):
  // keep the default icon.
  if (QFile::exists(iconFile)) return;
  // Only web addresses are fetched; anything else keeps the default icon
  // and leaves nothing in the cache.
  if (!isWebUrl(iconUrl)) return;
  writeCacheFile(iconFile, QByteArray(), QIODevice::Truncate);
  iconReply = startServiceGet(manager, iconUrl.toString(), ReplyKind::Icon);
  connect(iconReply, &QNetworkReply::readyRead, this, &QListItemOS::onReadyRead);
  connect(iconReply, &QNetworkReply::finished, this, &QListItemOS::onFinished);
  connect(iconReply, &QNetworkReply::errorOccurred, this,
          &QListItemOS::onError);
}

void QListItemOS::showIcon(const QString& path) {
  ui->labelIcon->setPixmap(QPixmap::fromImage(readBoundedImage(path)));
}

void QListItemOS::onReadyRead() {
  if (!iconReply) return;
  const QByteArray data = readWithinCap(iconReply);  // may end the transfer (onError)
  if (iconReply && !data.isEmpty()) writeCacheFile(iconFile, data, QIODevice::Append);
}

void QListItemOS::onFinished() {
  QNetworkReply* reply = iconReply;
  if (!reply) return;
  iconReply = nullptr;
  if (reply->error() == QNetworkReply::NoError && QFile::exists(iconFile)) {
    const QString finalPath = withoutTransferSuffix(iconFile);
    if (QFile::rename(iconFile, finalPath)) {
      iconFile = finalPath;
      showIcon(iconFile);
    }
  }
  reply->deleteLater();
}

void QListItemOS::onError(QNetworkReply::NetworkError) {
  QNetworkReply* reply = iconReply;
  if (!reply) return;
  // The partial "_tmp" file stays, so later rows with this icon keep the
  // default one instead of starting the same failing transfer again; but
  // not the start of a body cut at its cap or time-out.
  if (stoppedByBounds(reply)) QFile::remove(iconFile);
  disconnect(reply, nullptr, this, nullptr);
  iconReply = nullptr;
  reply->abort();
  reply->deleteLater();
}

void QListItemOS::on_btnDownload_clicked() { startImageDownload(downloadUrl, entryId); }
