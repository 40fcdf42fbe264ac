/*
 * Puts a placeholder document into a text browser, then on a one-shot timer tick hands that same
 * browser to a page viewer, which loads the address kept since construction. Until that tick the
 * viewer pointer is null.
 */
#include "app/qhelpview.h"

#include <QIcon>
#include <QTextBrowser>
#include <QTimerEvent>
#include <QVBoxLayout>

#include "online/qxhtmlbrowser.h"

namespace {

constexpr int kStartDelayMs = 200;

// One empty line, four empty 24 pt lines and "加载中..." in 24 pt, centred.
QString loadingDocument() {
  const QString line24 = QStringLiteral(
      "<p align=\"center\" style=\"margin:0px;\"><span style=\"font-size:24pt;\"><br /></span></p>");
  QString html = QStringLiteral(
      "<html><head><meta name=\"qrichtext\" content=\"1\" /></head>"
      "<body style=\"font-family:'SimSun'; font-size:9pt;\">"
      "<p align=\"center\" style=\"margin:0px;\"><br /></p>");
  for (int i = 0; i < 4; ++i) html += line24;
  html += QStringLiteral(
      "<p align=\"center\" style=\"margin:0px;\"><span style=\"font-size:24pt;\">加载中...</span></p>"
      "</body></html>");
  return html;
}

}  // namespace

QHelpView::QHelpView(const QString& address, QWidget* parent) : QDialog(parent), url(address) {
  setupForm();
  // Replaces the whole set of flags, so the title bar keeps its close button but not the
  // context-help button Qt 5 gives dialogs on Windows.
  setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
  timerId = startTimer(kStartDelayMs);
}

void QHelpView::setupForm() {
  if (objectName().isEmpty()) setObjectName(QStringLiteral("QHelpView"));
  resize(846, 615);
  setWindowIcon(QIcon(QStringLiteral(":/QMorvask/Resources/image/logo.png")));
  verticalLayout = new QVBoxLayout(this);
  verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
  verticalLayout->setSpacing(6);
  verticalLayout->setContentsMargins(0, 0, 0, 0);
  htmlBorwser = new QTextBrowser(this);
  htmlBorwser->setObjectName(QStringLiteral("htmlBorwser"));
  htmlBorwser->setHtml(loadingDocument());
  verticalLayout->addWidget(htmlBorwser);
  setWindowTitle(QStringLiteral("查看帮助"));
}

// Runs inside the modal loop: the dialog already shows "加载中...".
void QHelpView::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timerId) {
    QDialog::timerEvent(event);
    return;
  }
  // startTimer repeats until killed: without this, another viewer would be made on the same
  // browser every 200 ms. Qt's timer ids are never 0, so the cleared id matches no later event.
  killTimer(timerId);
  timerId = 0;
  viewer = new QXHtmlBrowser(htmlBorwser);
  if (!viewer->loaded()) viewer->load(url);
}
