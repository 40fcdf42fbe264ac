// The main window's online half.
#include "app/qzqvzere_online.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QPixmap>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QStandardPaths>

#include "app/qhelpview.h"
#include "ui_qzqvzere.h"
#include "online/bounded_image.h"
#include "online/cache_file.h"
#include "online/endpoints.h"
#include "online/image_download.h"
#include "online/os_entry.h"
#include "online/qlistitemos.h"
#include "online/qloadingdlg.h"
#include "online/qxjcitem.h"
#include "online/service_forms.h"
#include "online/service_replies.h"
#include "online/service_request.h"
#include "online/web_link.h"
#include "platform/files.h"

namespace {

constexpr int kOSPageSize = 20;
constexpr int kOSRowHintHeight = 70;
constexpr int kOSRowHeight = 74;  // list height per row, so the page scrolls, not the list
constexpr char kCourseFallback[] = "res/course.json";
constexpr char kIndexFallback[] = "res/index.json";

// Feedback pictures: smaller than 2 MiB, tiles 80 high and 40 to 130 wide.
constexpr qint64 kMaxPictureBytes = 2 * 1024 * 1024;
constexpr int kPictureCount = 4;
constexpr int kTileHeight = 80;
constexpr int kTileMinWidth = 40;
constexpr int kTileMaxWidth = 130;

const QString kFeedbackKept =
    QStringLiteral("填写的内容和图片都已保留，请检查网络连接后再次提交。");

// The transport's problem with a reply, for the failure box's details.
QString replyProblem(QNetworkReply* reply) {
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  QString text = reply->errorString();
  if (status.isValid()) text += QStringLiteral("（HTTP %1）").arg(status.toInt());
  return text;
}

// The whole file of the program's own folder, or nothing when it is
// missing or unreadable. Never looked up in the current folder: the window
// started from anywhere shows the same pages.
bool readFallback(const char* relative, QByteArray* bytes) {
  const std::string path = platform::programFilePath(relative);
  if (path.empty()) return false;
  QFile file(QString::fromStdString(path));
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return false;
  *bytes = file.readAll();
  return true;
}

void showInfo(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text, QMessageBox::Ok);
}

// An icon file from the cache, decoded only when its declared size is sane.
QIcon boundedIcon(const QString& path) {
  const QImage image = readBoundedImage(path);
  return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// A help page in its own modal dialog, gone when the dialog closes.
void showHelpView(const QString& url, QWidget* parent) {
  QHelpView view(url, parent);
  view.exec();
}

}  // namespace

QZQVZereOnline::QZQVZereOnline(Ui::QMorvaskClass& form, QWidget* parentWindow)
    : QObject(parentWindow), ui(form), window(parentWindow) {
  for (TipEntry& tip : tips) {
    tip.inApp = true;
    tip.url.clear();
  }
}

// --- requests

QNetworkAccessManager* QZQVZereOnline::generalManager() {
  if (!manager) {
    manager = new QNetworkAccessManager(window);
    connect(manager, &QNetworkAccessManager::finished, this, &QZQVZereOnline::replyFinish);
  }
  return manager;
}

void QZQVZereOnline::loadSystemList() {
  // The page stays empty while the list loads.
  ui.listOS->hide();
  ui.hWidgetShowError->hide();
  ui.btnLastPage->hide();
  ui.btnNextPage->hide();
  systemListReply = startServiceGet(generalManager(), endpoints::systemListUrl(), ReplyKind::Json);
}

void QZQVZereOnline::loadCourseList() {
  courseListReply = startServiceGet(generalManager(), endpoints::courseListUrl(), ReplyKind::Json);
}

void QZQVZereOnline::loadIndex() {
  indexReply = startServiceGet(generalManager(), endpoints::indexUrl(), ReplyKind::Json);
}

void QZQVZereOnline::uploadImage(const QString& path, const QString& url) {
  setLoadingText(QStringLiteral("正在上传图片，请稍候..."));
  uploadReply = startServicePost(generalManager(), makeUploadRequest(url), makeUploadForm(path), ReplyKind::Json);
}

void QZQVZereOnline::postFeedback() {
  setLoadingText(QStringLiteral("正在提交反馈，请稍候..."));
  // The URLs of the pictures on show, in tile order: a failed post is sent
  // again with the pictures already uploaded.
  QStringList collected;
  for (const QString& url : pictureUrls)
    if (!url.isEmpty()) collected << url;
  const QString urls = collected.join(QLatin1Char(','));
  QHttpMultiPart* form = makeFeedbackForm(ui.editTitle->text(), ui.textDes->toPlainText(), urls);
  feedbackReply = startServicePost(generalManager(), QNetworkRequest(endpoints::serviceUrl(endpoints::feedbackUrl())),
                                   form, ReplyKind::Json);
}

// --- reply dispatch

void QZQVZereOnline::replyFinish(QNetworkReply* reply) {
  const bool failed = reply->error() != QNetworkReply::NoError;
  QByteArray body = reply->readAll();
  reply->deleteLater();

  // Each kind keeps only its newest reply; a handled handle is cleared so a
  // later reply that happens to get the same address is not taken for it.
  if (reply == uploadReply) {
    uploadReply = nullptr;
    const int slot = uploadingSlot;
    uploadingSlot = -1;
    QString url;
    if (failed || !parseUpload(body, &url)) {
      hideLoading();
      // The picture stays and goes with the next submission; its tile says so.
      if (slot >= 0) markPicture(slot, false);
      const QString name = slot >= 0 ? QFileInfo(picturePaths[slot]).fileName() : QString();
      showFeedbackFailure(QStringLiteral("图片“%1”未能上传。").arg(name) + kFeedbackKept +
                              QStringLiteral("再次提交时会重新上传这张图片。"),
                          failed ? replyProblem(reply) : QStringLiteral("服务器的回复不是上传成功：") +
                                                             QString::fromUtf8(body.left(200)));
      return;
    }
    if (slot >= 0) {
      pictureUrls[slot] = url;
      markPicture(slot, true);
    }
    uploadNextPictureOrPost();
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
    hideLoading();
    // What the user wrote is kept for another try after a failed post; the
    // pictures already uploaded are not sent again.
    if (failed) {
      showFeedbackFailure(QStringLiteral("反馈未能送达服务器。") + kFeedbackKept, replyProblem(reply));
      return;
    }
    showInfo(window, QStringLiteral("提示"), QStringLiteral("反馈提交完成"));
    ui.editTitle->clear();
    ui.textDes->clear();
    for (int i = 0; i < kPictureCount; ++i) removePicture(i);
  } else if (reply == indexReply) {
    indexReply = nullptr;
    if (failed && !readFallback(kIndexFallback, &body)) return;
    fillTips(body);
  }
}

// --- image catalogue

bool QZQVZereOnline::fillOSList(const QString& filter) {
  QVector<OSEntry> list;
  if (!parseSystemList(systemListBody, &list)) return false;

  ui.listOS->clear();  // destroys the old rows and their icon transfers
  osEntries.clear();
  osPage = 0;
  osMatchCount = 0;

  for (const OSEntry& entry : list) {
    if (!entry.matches(filter)) continue;
    osEntries.append(entry);
    if (osMatchCount < kOSPageSize) {
      auto* item = new QListWidgetItem(ui.listOS);
      item->setSizeHint(QSize(0, kOSRowHintHeight));
      ui.listOS->setItemWidget(item, new QListItemOS(entry, ui.listOS));
    }
    ++osMatchCount;
  }

  // A new filter shows its list from the top.
  ui.scrollArea->verticalScrollBar()->setValue(0);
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

void QZQVZereOnline::showOSRows(int first, int end) {
  ui.listOS->clear();
  for (int i = first; i < end; ++i) {
    auto* item = new QListWidgetItem(ui.listOS);
    item->setSizeHint(QSize(0, kOSRowHintHeight));
    ui.listOS->setItemWidget(item, new QListItemOS(osEntries[i], ui.listOS));
  }
  ui.listOS->setFixedHeight((end - first) * kOSRowHeight);
  ui.scrollArea->verticalScrollBar()->setValue(0);
}

void QZQVZereOnline::nextPage() {
  if ((osPage + 1) * kOSPageSize >= osMatchCount) return;
  ++osPage;
  showOSRows(osPage * kOSPageSize, qMin(osMatchCount, (osPage + 1) * kOSPageSize));
}

void QZQVZereOnline::lastPage() {
  if (osPage == 0) return;
  --osPage;
  showOSRows(osPage * kOSPageSize, qMin(osMatchCount, (osPage + 1) * kOSPageSize));
}

void QZQVZereOnline::searchOS(QToolButton* button, bool checked, const QString& filter) {
  if (!checked) {
    fillOSList(QString());
    return;
  }
  fillOSList(filter);
  // setChecked does not emit clicked, so the other buttons' slots stay quiet.
  for (QToolButton* other : {ui.btnSearchWin7, ui.btnSearchWin8, ui.btnSearchWin10, ui.btnSearchXp})
    if (other != button) other->setChecked(false);
}

void QZQVZereOnline::downloadOS(int index) {
  if (index < 0 || index >= osMatchCount) return;
  startImageDownload(osEntries[index].url, osEntries[index].id);
}

void QZQVZereOnline::osItemClicked(QListWidgetItem* item) {
  downloadOS(osPage * kOSPageSize + ui.listOS->row(item));
}

// --- tutorials

bool QZQVZereOnline::fillCourseList() {
  QVector<CourseEntry> list;
  if (!parseCourseList(courseListBody, &list)) return false;
  for (int t = 0; t < list.size(); ++t) {
    auto* card = new QXJcItem(list[t].title, list[t].description, list[t].url, ui.scrollAreaWidgetContents_2);
    // A card is as high as its content, however many rows there are; the
    // room below the last row stays empty.
    card->setFixedHeight(qMax(150, card->sizeHint().height()));
    connect(card, &QXJcItem::pageRequested, card, [card](const QString& url) { showHelpView(url, card); });
    ui.gridLayout->addWidget(card, t / 3, t % 3);
  }
  ui.gridLayout->setRowStretch((list.size() + 2) / 3, 1);
  return true;
}

// --- start-page tips

void QZQVZereOnline::fillTips(const QByteArray& json) {
  QVector<TipEntry> list;
  if (!parseTips(json, &list)) return;
  for (int i = 0; i < list.size(); ++i) tips[i] = list[i];

  QToolButton* buttons[7] = {ui.btnTip1, ui.btnTip2, ui.btnTip3, ui.btnTip4, ui.btnTip5, ui.btnTip6, ui.btnTip7};
  for (int i = 0; i < 7; ++i) buttons[i]->setText(tips[i].title);

  if (!iconManager) {
    iconManager = new QNetworkAccessManager(window);
    connect(iconManager, &QNetworkAccessManager::finished, this, &QZQVZereOnline::replyFinishicon);
  }
  for (int i = 0; i < 7; ++i) {
    ensureCacheDirectory();
    tipIconFiles[i] = cachePathFor(tips[i].icon);
    if (QFile::exists(tipIconFiles[i])) {
      buttons[i]->setIcon(boundedIcon(tipIconFiles[i]));
      continue;
    }
    tipIconFiles[i] += QLatin1String(kTransferSuffix);
    if (QFile::exists(tipIconFiles[i])) continue;
    // Only web addresses are fetched; nothing lands in the cache for others.
    if (!isWebLink(tips[i].icon)) continue;
    writeCacheFile(tipIconFiles[i], QByteArray(), QIODevice::Truncate);
    tipIconReplies[i] = startServiceGet(iconManager, tips[i].icon, ReplyKind::Icon);
  }
}

void QZQVZereOnline::replyFinishicon(QNetworkReply* reply) {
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
    writeCacheFile(tipIconFiles[i], body, QIODevice::Append);
    if (QFile::exists(tipIconFiles[i])) {
      const QString finalPath = withoutTransferSuffix(tipIconFiles[i]);
      if (QFile::rename(tipIconFiles[i], finalPath)) {
        tipIconFiles[i] = finalPath;
        buttons[i]->setIcon(boundedIcon(finalPath));
      }
    }
    return;
  }
}

// A tip with no target does nothing; a page for the program opens in the
// help dialog, anything else in the system browser (web links only).
void QZQVZereOnline::clickTip(int index) {
  const TipEntry& tip = tips[index];
  if (tip.url.isEmpty()) return;
  if (tip.inApp)
    showHelpView(tip.url, window);
  else
    openServiceLink(tip.url);
}

// --- feedback form

QWidget* QZQVZereOnline::pictureTile(int index) const {
  QWidget* tiles[kPictureCount] = {ui.widgetPic1, ui.widgetPic2, ui.widgetPic3, ui.widgetPic4};
  return tiles[index];
}

static int feedbackTileWidth(const QSize& picture) {
  // An unreadable picture (0 by 0) divides to NaN and ends up at the minimum.
  const double width = picture.width() * 1.0 / (picture.height() / static_cast<double>(kTileHeight));
  if (!(width >= kTileMinWidth)) return kTileMinWidth;
  if (width > kTileMaxWidth) return kTileMaxWidth;
  return static_cast<int>(width);
}

void QZQVZereOnline::addPicture(const QString& path) {
  if (QFileInfo(path).size() >= kMaxPictureBytes) {
    showInfo(window, QStringLiteral("错误"), QStringLiteral("无法上传大于2MB的图片！"));
    return;
  }
  const int width = feedbackTileWidth(QImage(path).size());

  int slot = 0;
  while (slot < kPictureCount - 1 && pictureTile(slot)->isVisible()) ++slot;
  if (slot == kPictureCount - 1 && pictureTile(slot)->isVisible()) {
    showInfo(window, QStringLiteral("错误"), QStringLiteral("最多选择4张图片"));
    return;
  }
  QWidget* tile = pictureTile(slot);
  tile->setStyleSheet(QStringLiteral("#widgetPic%1{border-image:url(\"").arg(slot + 1) + path +
                      QStringLiteral("\");}"));
  tile->show();
  tile->setFixedWidth(width);
  markPicture(slot, true);
  tile->setToolTip(QString());
  picturePaths[slot] = path;
  pictureUrls[slot].clear();
}

void QZQVZereOnline::addImage() {
  const QString path =
      pickPicture ? pickPicture()
                  : QFileDialog::getOpenFileName(window, QStringLiteral("选择图片"),
                                                 QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                                                 QStringLiteral("图片文件 (*.png *.jpg *.bmp)"));
  if (path.isEmpty()) return;
  addPicture(path);
}

void QZQVZereOnline::removePicture(int index) {
  pictureTile(index)->hide();
  markPicture(index, true);
  pictureTile(index)->setToolTip(QString());
  picturePaths[index].clear();
  pictureUrls[index].clear();
}

// A tile tells whether its picture went through; one not sent carries a
// red "未上传" band until the next submission sends it.
void QZQVZereOnline::markPicture(int index, bool sent) {
  QWidget* tile = pictureTile(index);
  tile->setToolTip(sent ? QStringLiteral("已上传") : QStringLiteral("未上传，再次提交时会重新上传"));
  auto* band = tile->findChild<QLabel*>(QStringLiteral("notSent"), Qt::FindDirectChildrenOnly);
  if (sent) {
    delete band;
    return;
  }
  if (!band) {
    band = new QLabel(QStringLiteral("未上传"), tile);
    band->setObjectName(QStringLiteral("notSent"));
    band->setAlignment(Qt::AlignCenter);
    band->setStyleSheet(QStringLiteral("background-color: rgb(220, 50, 50); color: white; font-size: 12px;"));
  }
  const int height = band->sizeHint().height();
  band->setGeometry(0, tile->height() - height, tile->width(), height);
  band->show();
}

// One failure box for the whole form: what went wrong in the user's words,
// the technical problem behind the details button.
void QZQVZereOnline::showFeedbackFailure(const QString& why, const QString& detail) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("错误"), QStringLiteral("反馈提交失败"), QMessageBox::Ok,
                  window);
  box.setInformativeText(why);
  if (!detail.isEmpty()) box.setDetailedText(detail);
  box.exec();
}

// The pictures go one after another, each until it is uploaded: a picture
// whose upload failed is sent again by the next submission, one already
// uploaded is not.
void QZQVZereOnline::uploadNextPictureOrPost() {
  for (int i = 0; i < kPictureCount; ++i) {
    if (picturePaths[i].isEmpty() || !pictureUrls[i].isEmpty()) continue;
    uploadingSlot = i;
    uploadImage(picturePaths[i], endpoints::uploadImageUrl());
    return;
  }
  postFeedback();
}

void QZQVZereOnline::submit() {
  if (ui.editTitle->text().isEmpty()) {
    showInfo(window, QStringLiteral("错误"), QStringLiteral("请填写“问题类型”！"));
    return;
  }
  if (!showLoading(ui.page4)) setLoadingText(QStringLiteral("正在提交数据，请稍候..."));
  uploadNextPictureOrPost();
}

void QZQVZereOnline::setPicturePicker(std::function<QString()> picker) { pickPicture = std::move(picker); }
