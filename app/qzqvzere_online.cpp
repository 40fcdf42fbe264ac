// Main window: the online pages. Requests to the vendor service and the one
// slot that receives their replies, the image catalogue with its filters and
// paging, the tutorial grid, the start-page tips, and the feedback requests.
#include <QFile>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QScrollBar>

#include "app/qzqvzere.h"
#include "online/cache_file.h"
#include "online/endpoints.h"
#include "online/image_download.h"
#include "online/os_entry.h"
#include "online/qlistitemos.h"
#include "online/qxjcitem.h"
#include "online/service_forms.h"
#include "online/web_link.h"

namespace {

constexpr int kOSPageSize = 20;
constexpr int kOSRowHintHeight = 70;
constexpr int kOSRowHeight = 74;  // list height per row, so the page scrolls, not the list
constexpr int kTipTitleBreak = 9;
constexpr char kCourseFallback[] = "res/course.json";
constexpr char kIndexFallback[] = "res/index.json";

// The whole file, or nothing when it is missing or unreadable.
bool readFallback(const char* path, QByteArray* bytes) {
  QFile file(QString::fromLatin1(path));
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return false;
  *bytes = file.readAll();
  return true;
}

void showInfo(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

}  // namespace

void QZQVZere::initOnline() {
  manager = nullptr;
  iconManager = nullptr;
  osEntries = nullptr;
  osPage = 0;
  osMatchCount = 0;
}

void QZQVZere::releaseOnline() {
  delete[] osEntries;
  osEntries = nullptr;
}

// --- requests

QNetworkAccessManager* QZQVZere::generalManager() {
  if (!manager) {
    manager = new QNetworkAccessManager(this);
    connect(manager, &QNetworkAccessManager::finished, this, &QZQVZere::replyFinish);
  }
  return manager;
}

void QZQVZere::loadSystemList() {
  // The page stays empty while the list loads.
  ui.listOS->hide();
  ui.hWidgetShowError->hide();
  ui.btnLastPage->hide();
  ui.btnNextPage->hide();
  systemListReply = generalManager()->get(QNetworkRequest(endpoints::serviceUrl(endpoints::systemListUrl())));
}

void QZQVZere::loadCourseList() {
  courseListReply = generalManager()->get(QNetworkRequest(endpoints::serviceUrl(endpoints::courseListUrl())));
}

void QZQVZere::loadIndex() {
  indexReply = generalManager()->get(QNetworkRequest(endpoints::serviceUrl(endpoints::indexUrl())));
}

void QZQVZere::uploadImage(const QString& path, const QString& url) {
  QHttpMultiPart* form = makeUploadForm(path);
  uploadReply = generalManager()->post(makeUploadRequest(url), form);
  form->setParent(uploadReply);  // the body and its open file go with the reply
}

void QZQVZere::postFeedback() {
  QString urls;
  if (!collectedUrls.isEmpty()) {
    urls = collectedUrls.join(QLatin1Char(','));
    collectedUrls.clear();
  }
  QHttpMultiPart* form = makeFeedbackForm(ui.editTitle->text(), ui.textDes->toPlainText(), urls);
  feedbackReply = generalManager()->post(QNetworkRequest(endpoints::serviceUrl(endpoints::feedbackUrl())), form);
  form->setParent(feedbackReply);
}

// --- reply dispatch

void QZQVZere::replyFinish(QNetworkReply* reply) {
  const bool failed = reply->error() != QNetworkReply::NoError;
  QByteArray body = reply->readAll();
  reply->deleteLater();

  // Each kind keeps only its newest reply; a handled handle is cleared so a
  // later reply that happens to get the same address is not taken for it.
  if (reply == uploadReply) {
    uploadReply = nullptr;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    const QJsonObject o = doc.object();
    if (failed || !doc.isObject() || o.value(QStringLiteral("state")).toString() != QLatin1String("SUCCESS")) {
      showInfo(this, QStringLiteral("错误"), QStringLiteral("反馈提交失败"));
      return;
    }
    collectedUrls.append(o.value(QStringLiteral("url")).toString());
    for (QString& path : picturePaths) {
      if (path.isEmpty()) continue;
      const QString next = path;
      path.clear();
      uploadImage(next, endpoints::uploadImageUrl());
      return;
    }
    postFeedback();
  } else if (reply == systemListReply) {
    systemListReply = nullptr;
    if (failed) {
      ui.hWidgetShowError->show();
      ui.listOS->hide();
      ui.btnLastPage->hide();
      ui.btnNextPage->hide();
      return;
    }
    ui.hWidgetShowError->hide();
    ui.listOS->show();
    systemListBody = body;
    fillOSList(QString());
  } else if (reply == courseListReply) {
    courseListReply = nullptr;
    if (failed && !readFallback(kCourseFallback, &body)) return;
    courseListBody = body;
    fillCourseList();
  } else if (reply == feedbackReply) {
    feedbackReply = nullptr;
    showInfo(this, QStringLiteral("提示"), failed ? QStringLiteral("反馈提交失败") : QStringLiteral("反馈提交完成"));
    ui.editTitle->clear();
    ui.textDes->clear();
    ui.widgetPic1->hide();
    ui.widgetPic2->hide();
    ui.widgetPic3->hide();
    ui.widgetPic4->hide();
  } else if (reply == indexReply) {
    indexReply = nullptr;
    if (failed && !readFallback(kIndexFallback, &body)) return;
    fillTips(body);
  }
}

void QZQVZere::upLoadError(QNetworkReply::NetworkError) {}
void QZQVZere::upLoadErroricon(QNetworkReply::NetworkError) {}

// --- image catalogue

bool QZQVZere::fillOSList(const QString& filter) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(systemListBody, &error);
  if (error.error != QJsonParseError::NoError) return false;

  ui.listOS->clear();  // destroys the old rows and their icon transfers
  const QJsonArray list = doc.object().value(QStringLiteral("list")).toArray();
  delete[] osEntries;
  osEntries = new OSEntry[list.size() > 0 ? list.size() : 1];
  osPage = 0;
  osMatchCount = 0;

  for (const QJsonValue& value : list) {
    const OSEntry entry = OSEntry::fromJson(value.toObject());
    if (!entry.matches(filter)) continue;
    osEntries[osMatchCount] = entry;
    if (osMatchCount < kOSPageSize) {
      auto* item = new QListWidgetItem(ui.listOS);
      item->setSizeHint(QSize(0, kOSRowHintHeight));
      ui.listOS->setItemWidget(item, new QListItemOS(entry, ui.listOS));
    }
    ++osMatchCount;
  }

  if (osMatchCount >= kOSPageSize) {
    ui.listOS->setFixedHeight(kOSPageSize * kOSRowHeight);
    ui.btnLastPage->show();
    ui.btnNextPage->show();
  } else {
    ui.listOS->setFixedHeight(osMatchCount * kOSRowHeight);
    ui.btnLastPage->hide();
    ui.btnNextPage->hide();
  }
  return true;
}

void QZQVZere::showOSRows(int first, int end) {
  ui.listOS->clear();
  for (int i = first; i < end; ++i) {
    auto* item = new QListWidgetItem(ui.listOS);
    item->setSizeHint(QSize(0, kOSRowHintHeight));
    ui.listOS->setItemWidget(item, new QListItemOS(osEntries[i], ui.listOS));
  }
  ui.listOS->setFixedHeight((end - first) * kOSRowHeight);
  ui.scrollArea->verticalScrollBar()->setValue(0);
}

void QZQVZere::on_btnNextPage_clicked() {
  if ((osPage + 1) * kOSPageSize >= osMatchCount) return;
  ++osPage;
  showOSRows(osPage * kOSPageSize, qMin(osMatchCount, (osPage + 1) * kOSPageSize));
}

void QZQVZere::on_btnLastPage_clicked() {
  if (osPage == 0) return;
  --osPage;
  showOSRows(osPage * kOSPageSize, qMin(osMatchCount, (osPage + 1) * kOSPageSize));
}

void QZQVZere::searchOS(QToolButton* button, bool checked, const QString& filter) {
  if (!checked) {
    fillOSList(QString());
    return;
  }
  fillOSList(filter);
  // setChecked does not emit clicked, so the other buttons' slots stay quiet.
  for (QToolButton* other : {ui.btnSearchWin7, ui.btnSearchWin8, ui.btnSearchWin10, ui.btnSearchXp})
    if (other != button) other->setChecked(false);
}

void QZQVZere::on_btnSearchWin7_clicked(bool checked) {
  searchOS(ui.btnSearchWin7, checked, QStringLiteral("Windows 7"));
}
void QZQVZere::on_btnSearchWin8_clicked(bool checked) {
  searchOS(ui.btnSearchWin8, checked, QStringLiteral("Windows 8"));
}
void QZQVZere::on_btnSearchWin10_clicked(bool checked) {
  searchOS(ui.btnSearchWin10, checked, QStringLiteral("Windows 10"));
}
void QZQVZere::on_btnSearchXp_clicked(bool checked) { searchOS(ui.btnSearchXp, checked, QStringLiteral("xp")); }

void QZQVZere::downloadOS(int index) {
  if (index < 0 || index >= osMatchCount) return;
  startImageDownload(osEntries[index].url, osEntries[index].id);
}

void QZQVZere::on_listOS_itemClicked(QListWidgetItem* item) {
  downloadOS(osPage * kOSPageSize + ui.listOS->row(item));
}

void QZQVZere::on_btnRetry_clicked() { loadSystemList(); }

// --- tutorials

bool QZQVZere::fillCourseList() {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(courseListBody, &error);
  if (error.error != QJsonParseError::NoError) return false;
  const QJsonArray list = doc.object().value(QStringLiteral("list")).toArray();
  for (int t = 0; t < list.size(); ++t) {
    const QJsonObject o = list.at(t).toObject();
    auto* card = new QXJcItem(o.value(QStringLiteral("title")).toString(),
                              o.value(QStringLiteral("description")).toString(),
                              o.value(QStringLiteral("url")).toString(), ui.scrollAreaWidgetContents_2);
    card->setMinimumHeight(150);
    ui.gridLayout->addWidget(card, t / 3, t % 3);
  }
  return true;
}

// --- start-page tips

void QZQVZere::fillTips(const QByteArray& json) {
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (error.error != QJsonParseError::NoError) return;

  const QJsonArray list = doc.object().value(QStringLiteral("list")).toArray();
  const int n = qMin(list.size(), 7);
  for (int i = 0; i < n; ++i) {
    const QJsonObject o = list.at(i).toObject();
    QString title = o.value(QStringLiteral("title")).toString();
    if (title.length() > kTipTitleBreak && i != 0) title.insert(kTipTitleBreak, QLatin1Char('\n'));
    tips[i].title = title;
    tips[i].icon = o.value(QStringLiteral("icon")).toString();
    tips[i].url = o.value(QStringLiteral("url")).toString();
    tips[i].inApp = o.value(QStringLiteral("type")).toInt() == 1;
  }

  QToolButton* buttons[7] = {ui.btnTip1, ui.btnTip2, ui.btnTip3, ui.btnTip4, ui.btnTip5, ui.btnTip6, ui.btnTip7};
  for (int i = 0; i < 7; ++i) buttons[i]->setText(tips[i].title);

  if (!iconManager) {
    iconManager = new QNetworkAccessManager(this);
    connect(iconManager, &QNetworkAccessManager::finished, this, &QZQVZere::replyFinishicon);
  }
  for (int i = 0; i < 7; ++i) {
    ensureCacheDirectory();
    tipIconFiles[i] = cachePathFor(tips[i].icon);
    if (QFile::exists(tipIconFiles[i])) {
      buttons[i]->setIcon(QIcon(tipIconFiles[i]));
      continue;
    }
    tipIconFiles[i] += QLatin1String(kTransferSuffix);
    if (QFile::exists(tipIconFiles[i])) continue;
    QFile(tipIconFiles[i]).open(QIODevice::WriteOnly);
    tipIconReplies[i] = iconManager->get(QNetworkRequest(endpoints::serviceUrl(tips[i].icon)));
  }
}

void QZQVZere::replyFinishicon(QNetworkReply* reply) {
  const bool failed = reply->error() != QNetworkReply::NoError;
  const QByteArray body = reply->readAll();
  reply->deleteLater();
  QToolButton* buttons[7] = {ui.btnTip1, ui.btnTip2, ui.btnTip3, ui.btnTip4, ui.btnTip5, ui.btnTip6, ui.btnTip7};

  if (failed) {
    // The next start tries again.
    for (int i = 0; i < 7; ++i) {
      if (tipIconReplies[i] != reply) continue;
      tipIconReplies[i] = nullptr;
      QFile::remove(tipIconFiles[i]);
    }
    return;
  }
  for (int i = 0; i < 7; ++i) {
    if (tipIconReplies[i] != reply) continue;
    tipIconReplies[i] = nullptr;
    QFile file(tipIconFiles[i]);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
      file.write(body);
      file.close();
    }
    if (QFile::exists(tipIconFiles[i])) {
      const QString finalPath = withoutTransferSuffix(tipIconFiles[i]);
      if (QFile::rename(tipIconFiles[i], finalPath)) {
        tipIconFiles[i] = finalPath;
        buttons[i]->setIcon(QIcon(finalPath));
      }
    }
    return;
  }
}

// A tip with no target does nothing; a page for the program opens in the
// browser until the in-program page viewer takes it; others open in the browser.
void QZQVZere::clickTip(int index) {
  if (tips[index].url.isEmpty()) return;
  openServiceLink(tips[index].url);
}

void QZQVZere::on_btnTip1_clicked() { clickTip(0); }
void QZQVZere::on_btnTip2_clicked() { clickTip(1); }
void QZQVZere::on_btnTip3_clicked() { clickTip(2); }
void QZQVZere::on_btnTip4_clicked() { clickTip(3); }
void QZQVZere::on_btnTip5_clicked() { clickTip(4); }
void QZQVZere::on_btnTip6_clicked() { clickTip(5); }
void QZQVZere::on_btnTip7_clicked() { clickTip(6); }

// --- feedback form: filled in with the feedback page

void QZQVZere::on_btnAddImage_clicked() {}
void QZQVZere::on_btnDelPic1_clicked() {}
void QZQVZere::on_btnDelPic2_clicked() {}
void QZQVZere::on_btnDelPic3_clicked() {}
void QZQVZere::on_btnDelPic4_clicked() {}
void QZQVZere::on_btnSubmit_clicked() {}
