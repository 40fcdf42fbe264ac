// Main window: the online pages (catalogue, tutorials, tips, feedback) and
// the reply dispatch. Placeholders until the online parts fill them in.
#include "app/qzqvzere.h"

void QZQVZere::initOnline() {}
void QZQVZere::releaseOnline() {}
void QZQVZere::loadSystemList() {}
void QZQVZere::loadCourseList() {}
void QZQVZere::loadIndex() {}
bool QZQVZere::fillOSList(const QString&) { return false; }
bool QZQVZere::fillCourseList() { return false; }
void QZQVZere::fillTips(const QByteArray&) {}
void QZQVZere::uploadImage(const QString&, const QString&) {}
void QZQVZere::postFeedback() {}

void QZQVZere::on_btnTip1_clicked() {}
void QZQVZere::on_btnTip2_clicked() {}
void QZQVZere::on_btnTip3_clicked() {}
void QZQVZere::on_btnTip4_clicked() {}
void QZQVZere::on_btnTip5_clicked() {}
void QZQVZere::on_btnTip6_clicked() {}
void QZQVZere::on_btnTip7_clicked() {}

void QZQVZere::on_btnSearchWin7_clicked(bool) {}
void QZQVZere::on_btnSearchWin8_clicked(bool) {}
void QZQVZere::on_btnSearchWin10_clicked(bool) {}
void QZQVZere::on_btnSearchXp_clicked(bool) {}
void QZQVZere::on_btnLastPage_clicked() {}
void QZQVZere::on_btnNextPage_clicked() {}
void QZQVZere::on_listOS_itemClicked(QListWidgetItem*) {}
void QZQVZere::on_btnRetry_clicked() {}

void QZQVZere::on_btnAddImage_clicked() {}
void QZQVZere::on_btnDelPic1_clicked() {}
void QZQVZere::on_btnDelPic2_clicked() {}
void QZQVZere::on_btnDelPic3_clicked() {}
void QZQVZere::on_btnDelPic4_clicked() {}
void QZQVZere::on_btnSubmit_clicked() {}

void QZQVZere::replyFinish(QNetworkReply*) {}
void QZQVZere::replyFinishicon(QNetworkReply*) {}
void QZQVZere::upLoadError(QNetworkReply::NetworkError) {}
void QZQVZere::upLoadErroricon(QNetworkReply::NetworkError) {}
