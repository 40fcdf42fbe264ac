#pragma once
// One tutorial card on the tutorial page: title, description and a button
// that opens the tutorial page.
#include <QString>
#include <QWidget>


namespace Ui {
class QXJcItem;
}

class QXJcItem : public QWidget {
  Q_OBJECT

 public:
  QXJcItem(const QString& title, const QString& description, const QString& url, QWidget* parent = nullptr);
  ~QXJcItem() override;

  QString url() const { return pageUrl; }

 signals:
  // "立即查看": whoever shows help pages opens url in a modal help dialog
  // parented to this card.
  void pageRequested(const QString& url);

 private slots:
  void on_btnOpen_clicked();

 private:
  Ui::QXJcItem* ui;
  QString pageUrl;
};
