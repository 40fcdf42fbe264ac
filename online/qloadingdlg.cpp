/*
 * Builds the loading overlay and manages the single instance through free functions. showLoading
 * creates it as a child of the page, setLoadingText and currentLoading reach it through one shared
 * guarded pointer, and hideLoading destroys it.
 */
#include "online/qloadingdlg.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>

namespace {

// The selector matches the object name given to the cover in the constructor, which keeps the tint
// off the label inside. An alpha of 80 out of 255 lets the page show through.
constexpr char kCoverStyle[] = "#cover{\n\t\n\tbackground-color: rgba(0, 0, 0, 80);\n}";
constexpr char kMessageStyle[] =
    "QLabel{\n\tbackground-color: rgb(220, 220, 220);\n\tborder-width:2px;\n\tborder-style:solid;\n"
    "\tborder-color:rgb(147, 147, 147);\n \tborder-radius: 8px;\n\tpadding: 3px 20px 3px 20px ;\n}";

// The program's one overlay. A guarded pointer, so an overlay destroyed with
// its page is not taken for an open one.
QPointer<QLoadingDlg>& openOverlay() {
  static QPointer<QLoadingDlg> overlay;
  return overlay;
}

}  // namespace

QLoadingDlg::QLoadingDlg(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("QLoadingDlg"));
  auto* outer = new QGridLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  cover = new QWidget(this);
  cover->setObjectName(QStringLiteral("cover"));
  cover->setAttribute(Qt::WA_StyledBackground, true);
  cover->setStyleSheet(QString::fromLatin1(kCoverStyle));
  outer->addWidget(cover, 0, 0);

  auto* centre = new QGridLayout(cover);
  labelMsg = new QLabel(cover);
  labelMsg->setObjectName(QStringLiteral("labelMsg"));
  labelMsg->setAlignment(Qt::AlignCenter);
  labelMsg->setStyleSheet(QString::fromLatin1(kMessageStyle));
  labelMsg->setText(QStringLiteral("正在加载，请稍候..."));
  centre->addWidget(labelMsg, 0, 0, Qt::AlignCenter);

  // The overlay is in no layout of its parent, so it has to watch the parent's resize events to
  // follow its size.
  if (parent) parent->installEventFilter(this);
}

void QLoadingDlg::setText(const QString& text) { labelMsg->setText(text); }
QString QLoadingDlg::text() const { return labelMsg->text(); }

bool QLoadingDlg::eventFilter(QObject* watched, QEvent* event) {
  // rect() starts at 0,0 in the parent's own coordinates, which is what a child's geometry
  // expects. The event is then passed on, so the parent still handles its resize.
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

bool showLoading(QWidget* parent) {
  if (openOverlay() || !parent) return false;
  auto* overlay = new QLoadingDlg(parent);
  overlay->setGeometry(parent->rect());
  overlay->show();
  overlay->raise();
  openOverlay() = overlay;
  return true;
}

void setLoadingText(const QString& text) {
  if (openOverlay()) openOverlay()->setText(text);
}

bool hideLoading() {
  QLoadingDlg* overlay = openOverlay();
  if (!overlay) return false;
  overlay->hide();
  // Destroyed at once rather than by deleteLater, so a showLoading straight afterwards is not
  // refused.
  delete overlay;
  openOverlay() = nullptr;
  return true;
}

QLoadingDlg* currentLoading() { return openOverlay(); }
