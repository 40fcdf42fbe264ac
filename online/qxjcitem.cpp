#include "online/qxjcitem.h"

#include "ui_qxjcitem.h"

#include "online/web_link.h"

QXJcItem::QXJcItem(const QString& title, const QString& description, const QString& url, QWidget* parent)
    : QWidget(parent), ui(new Ui::QXJcItem), pageUrl(url) {
  ui->setupUi(this);
  ui->labelTitle->setText(title);
  ui->labelInfo->setText(description);
}

// Until the in-program page viewer exists the tutorial opens in the browser.
void QXJcItem::on_btnOpen_clicked() { openServiceLink(pageUrl); }

QXJcItem::~QXJcItem() { delete ui; }
