/*
 * Fills a card with its texts and hands the stored address out by signal when the button is
 * clicked.
 */
#include "online/qxjcitem.h"

#include "ui_qxjcitem.h"

QXJcItem::QXJcItem(const QString& title, const QString& description, const QString& url, QWidget* parent)
    : QWidget(parent), ui(new Ui::QXJcItem), pageUrl(url) {
  ui->setupUi(this);
  ui->labelTitle->setText(title);
  ui->labelInfo->setText(description);
}

// setupUi connects this slot by its name, which must keep matching the button's object name.
void QXJcItem::on_btnOpen_clicked() { emit pageRequested(pageUrl); }

QXJcItem::~QXJcItem() { delete ui; }
