// Main window: construction, page switching, the title bar and dragging.
#include "app/qzqvzere.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScreen>
#include <QSizeGrip>
#include <QStyledItemDelegate>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "app/device_watch.h"
#include "app/focus_ring.h"
#include "maker/stick_list.h"
#include "online/web_link.h"
#include "online/qxstate.h"
#include "online/service_settings.h"

static void initResources() { Q_INIT_RESOURCE(vostrel); }

QZQVZere::QZQVZere(QWidget* parent) : QMainWindow(parent) {
  initResources();
  deviceLister = [](UsbDeviceRecord* table, int capacity) { return listSticks(table, capacity); };
  reportMakeResult = [](bool success) {
    if (g_qxState) g_qxState->sendMakeResult(success);
  };
  for (UsbDeviceRecord& record : devices) {
    record.letter = 0;
    record.diskNumber = -1;
    record.sizeGb = 0;
    record.label.clear();
    record.losslessOk = 0;
  }
  ui.setupUi(this);
  online = new QZQVZereOnline(ui, this);

  online->loadSystemList();
  online->loadCourseList();

  ui.widgetPic1->hide();
  ui.widgetPic2->hide();
  ui.widgetPic3->hide();
  ui.widgetPic4->hide();
  ui.progressBar->setEnabled(false);
  ui.label_RemainTime->hide();
  ui.label_ver->setText(QStringLiteral("VostrelU盘启动 ") + QStringLiteral(VOSTREL_VERSION));
  steadyStickRow();

  refreshDevices();

  online->loadIndex();

  updateTimerId = startTimer(1000);
  if (g_qxState) connect(g_qxState, &QXState::updateCheckEnded, this, &QZQVZere::updateCheckEnded);
  showUpdateCheckState();

  new FocusRing(this);
  scrollPages();
  fitToScreen();
  // The keyboard starts at the stick list, not at the title bar's buttons.
  ui.comboBox->setFocus();

  // One refill per device event, as on Windows with WM_DEVICECHANGE.
  deviceWatch = new DeviceWatch(this);
  connect(deviceWatch, &DeviceWatch::deviceChanged, this, &QZQVZere::refreshDevices);
}

QZQVZere::~QZQVZere() = default;

void QZQVZere::setMakeJob(MakeJob* replacement) { job = replacement ? replacement : &makerJob; }
void QZQVZere::setPollInterval(int milliseconds) { pollInterval = milliseconds; }
void QZQVZere::setDeviceLister(std::function<int(UsbDeviceRecord*, int)> lister) {
  deviceLister = std::move(lister);
}
void QZQVZere::setMakeResultReporter(std::function<void(bool)> reporter) {
  reportMakeResult = std::move(reporter);
}
void QZQVZere::setRightsCheck(std::function<std::string()> problem, std::function<bool()> askAgain) {
  rightsProblem = std::move(problem);
  askRightsAgain = std::move(askAgain);
  refreshDevices();
}

// The stick row is centred on the page: its width must not follow the hint's
// text or the time label coming and going, or the row jumps sideways. The
// column is as wide as the longer hint (at least the list's own minimum);
// the list gives up room to the time label while a make runs.
void QZQVZere::steadyStickRow() {
  ui.label_3->ensurePolished();
  ui.label_RemainTime->ensurePolished();
  const QFontMetrics hint = ui.label_3->fontMetrics();
  int column = ui.comboBox->minimumWidth();
  for (const QString& text : {QStringLiteral("提示：此U盘支持无损制作，制作过程中不会影响已有数据！"),
                              QStringLiteral("提示：此U盘暂不支持无损制作，继续操作将清空U盘数据，请备份数据后继续！")})
    column = std::max({column, hint.horizontalAdvance(text) + 4, hint.boundingRect(text).width() + 4});
  const int time =
      ui.label_RemainTime->fontMetrics().horizontalAdvance(QStringLiteral("已用 00:00，预计剩余 00:00")) + 4;
  // The popup's default delegate draws entries as menu items and ignores the
  // style sheet's item rules, so the chosen entry would show no highlight.
  ui.comboBox->setItemDelegate(new QStyledItemDelegate(ui.comboBox));
  // Its border goes when it is disabled; the height stays.
  ui.comboBox->ensurePolished();
  ui.comboBox->setFixedHeight(std::max(ui.comboBox->minimumHeight(), ui.comboBox->sizeHint().height()));
  ui.label_3->setFixedWidth(column);
  ui.label_RemainTime->setFixedWidth(time);
  ui.label_RemainTime->setFixedHeight(ui.comboBox->height());
  ui.comboBox->setMinimumWidth(column - time - ui.horizontalLayout_17->spacing());
  QSizePolicy list = ui.comboBox->sizePolicy();
  list.setHorizontalPolicy(QSizePolicy::Ignored);
  ui.comboBox->setSizePolicy(list);
}

// The pages scroll where the screen is smaller than they are (a large text
// scale on a small display): the bars above and below, with the close
// button and the page buttons, stay on the screen.
void QZQVZere::scrollPages() {
  QWidget* holder = ui.mainStack->parentWidget();
  if (!holder || !holder->layout()) return;
  auto* scroll = new QScrollArea(holder);
  scroll->setObjectName(QStringLiteral("pageScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setStyleSheet(QStringLiteral("#pageScroll{background: transparent;}"));
  scroll->viewport()->setAutoFillBackground(false);
  delete holder->layout()->replaceWidget(ui.mainStack, scroll);
  scroll->setWidget(ui.mainStack);
  ui.mainStack->setAutoFillBackground(false);
}

// The design's size where the screen has room for it; on a smaller screen
// (a large text scale on a small display) as much as there is, down to what
// the pages need. The window can be resized by the grip in its bottom
// right corner, never below that minimum.
void QZQVZere::fitToScreen() {
  const QSize design(881, 600);
  QScreen* shown = QGuiApplication::primaryScreen();
  // On a narrow screen the title bar's name and slogan beside the logo give
  // way, so that the page buttons and the close button fit.
  if (shown && minimumSizeHint().width() > shown->availableGeometry().width()) {
    ui.label_8->hide();
    ui.label_9->hide();
    ui.label_logo->hide();
    // Not shown yet, the layouts learn of it only when asked again.
    for (QWidget* w : {ui.widget_title, ui.widget_top, centralWidget()}) w->updateGeometry();
    for (QLayout* l : findChildren<QLayout*>()) l->invalidate();
  }
  const QSize least = minimumSizeHint();
  setMinimumSize(least);
  auto* grip = new QSizeGrip(ui.widget_bottom);
  grip->setObjectName(QStringLiteral("sizeGrip"));
  ui.horizontalLayout_4->addWidget(grip, 0, Qt::AlignBottom | Qt::AlignRight);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  QRect room = screen->availableGeometry();
  // At a fractional scale the room is rounded up to whole units: one unit
  // less keeps the window's last column and row on the screen.
  const qreal ratio = screen->devicePixelRatio();
  if (ratio != std::floor(ratio)) room.adjust(0, 0, -1, -1);
  resize(design.boundedTo(room.size()).expandedTo(least));
  move(room.topLeft() + QPoint(std::max(0, (room.width() - width()) / 2), std::max(0, (room.height() - height()) / 2)));
}

// --- pages

void QZQVZere::showPage(int number, bool bchecked) {
  QToolButton* buttons[] = {ui.btnPage1, ui.btnPage2, ui.btnPage3, ui.btnPage4};
  if (!bchecked) {
    // The page on show was clicked again: one page button stays checked.
    buttons[number - 1]->setChecked(true);
    return;
  }
  ui.mainStack->setCurrentIndex(number - 1);
  for (int i = 0; i < 4; ++i)
    if (i != number - 1) buttons[i]->setChecked(false);
}

void QZQVZere::on_btnPage1_clicked(bool bchecked) { showPage(1, bchecked); }
void QZQVZere::on_btnPage2_clicked(bool bchecked) { showPage(2, bchecked); }
void QZQVZere::on_btnPage3_clicked(bool bchecked) { showPage(3, bchecked); }
void QZQVZere::on_btnPage4_clicked(bool bchecked) { showPage(4, bchecked); }

void QZQVZere::on_btnPage5_clicked(bool) {
  openServiceLink(ServiceSettings::current().siteOrigin + QStringLiteral("/?src=zere_client"));
}

// --- title bar

void QZQVZere::on_btnClose_clicked() { close(); }
void QZQVZere::on_btnMin_clicked() { showMinimized(); }

void QZQVZere::closeEvent(QCloseEvent* event) {
  // Closing ends the process; a worker still writing would leave a
  // half-made stick behind.
  if (jobRunning) {
    QMessageBox::information(this, QStringLiteral("提示"),
                             QStringLiteral("U盘制作或重置正在进行，请等待完成后再关闭。"), QMessageBox::Ok,
                             QMessageBox::Ok);
    event->ignore();
    return;
  }
  QMainWindow::closeEvent(event);
}

// --- dragging the frameless window by its background

void QZQVZere::mousePressEvent(QMouseEvent* event) {
  // The window system moves the window itself where it can; otherwise follow
  // the mouse by hand until the button is released.
  QWindow* window = windowHandle();
  if (window && window->startSystemMove()) {
    event->ignore();
    return;
  }
  dragging = true;
  dragOffset = event->globalPos() - frameGeometry().topLeft();
  event->accept();
}

void QZQVZere::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging) {
    QMainWindow::mouseMoveEvent(event);
    return;
  }
  move(event->globalPos() - dragOffset);
  event->accept();
}

void QZQVZere::mouseReleaseEvent(QMouseEvent* event) {
  dragging = false;
  QMainWindow::mouseReleaseEvent(event);
}

// --- online pages

void QZQVZere::setPicturePicker(std::function<QString()> picker) { online->setPicturePicker(std::move(picker)); }

void QZQVZere::on_btnTip1_clicked() { online->clickTip(0); }
void QZQVZere::on_btnTip2_clicked() { online->clickTip(1); }
void QZQVZere::on_btnTip3_clicked() { online->clickTip(2); }
void QZQVZere::on_btnTip4_clicked() { online->clickTip(3); }
void QZQVZere::on_btnTip5_clicked() { online->clickTip(4); }
void QZQVZere::on_btnTip6_clicked() { online->clickTip(5); }
void QZQVZere::on_btnTip7_clicked() { online->clickTip(6); }

void QZQVZere::on_btnSearchWin7_clicked(bool checked) {
  online->searchOS(ui.btnSearchWin7, checked, QStringLiteral("Windows 7"));
}
void QZQVZere::on_btnSearchWin8_clicked(bool checked) {
  online->searchOS(ui.btnSearchWin8, checked, QStringLiteral("Windows 8"));
}
void QZQVZere::on_btnSearchWin10_clicked(bool checked) {
  online->searchOS(ui.btnSearchWin10, checked, QStringLiteral("Windows 10"));
}
void QZQVZere::on_btnSearchXp_clicked(bool checked) {
  online->searchOS(ui.btnSearchXp, checked, QStringLiteral("xp"));
}
void QZQVZere::on_btnLastPage_clicked() { online->lastPage(); }
void QZQVZere::on_btnNextPage_clicked() { online->nextPage(); }
void QZQVZere::on_listOS_itemClicked(QListWidgetItem* item) { online->osItemClicked(item); }
void QZQVZere::on_btnRetry_clicked() {
  // The button goes while the list loads; the keyboard stays on this page.
  if (ui.btnRetry->hasFocus()) ui.btnPage2->setFocus(Qt::TabFocusReason);
  online->loadSystemList();
}

void QZQVZere::on_btnAddImage_clicked() { online->addImage(); }
void QZQVZere::on_btnDelPic1_clicked() { online->removePicture(0); }
void QZQVZere::on_btnDelPic2_clicked() { online->removePicture(1); }
void QZQVZere::on_btnDelPic3_clicked() { online->removePicture(2); }
void QZQVZere::on_btnDelPic4_clicked() { online->removePicture(3); }
void QZQVZere::on_btnSubmit_clicked() { online->submit(); }

// The managers' replies reach the online half directly; these stay for
// callers of the window's own slots.
void QZQVZere::replyFinish(QNetworkReply* reply) { online->replyFinish(reply); }
void QZQVZere::replyFinishicon(QNetworkReply* reply) { online->replyFinishicon(reply); }
void QZQVZere::upLoadError(QNetworkReply::NetworkError) {}
void QZQVZere::upLoadErroricon(QNetworkReply::NetworkError) {}
