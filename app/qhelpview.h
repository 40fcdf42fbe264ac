#pragma once
// The help dialog: shows one page of the vendor's site inside the program.
// It opens with "加载中..." and starts loading the page once its modal loop
// runs, so the dialog is on screen before any page work begins.
#include <QDialog>
#include <QString>

class QTextBrowser;
class QVBoxLayout;
class QXHtmlBrowser;

class QHelpView : public QDialog {
  Q_OBJECT

 public:
  QHelpView(const QString& url, QWidget* parent = nullptr);

  // The page viewer, made on the first timer tick; null before.
  QXHtmlBrowser* pageViewer() const { return viewer; }

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  void setupForm();

  QVBoxLayout* verticalLayout = nullptr;
  QTextBrowser* htmlBorwser = nullptr;
  QXHtmlBrowser* viewer = nullptr;
  QString url;
  int timerId = 0;
};
