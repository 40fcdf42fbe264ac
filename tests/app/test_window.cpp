// The main window on the offscreen platform with a fixed stick table and a
// scripted job: start state, pages and chrome, the commands and their boxes,
// the bar's arithmetic, the lossless failure offer.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest>
#include <cmath>
#include <memory>

#include <QAccessible>
#include <QAbstractItemView>
#include <QHostAddress>
#include <QTcpServer>
#include <QScreen>
#include <QTcpSocket>

#include "app/device_watch.h"
#include "app/focus_ring.h"
#include "app/qt_chinese.h"
#include "app/qzqvzere.h"
#include "app/stick_text.h"
#include "maker/make_error.h"
#include "online/qxstate.h"
#include "online/service_request.h"
#include "online/service_settings.h"
#include "platform/system.h"
#include "window_test_support.h"

namespace {

// What a job refused because another program holds the stick gives as its
// reason's detail.
QString inUseReason() { return QStringLiteral("U盘正在被使用，未写入任何数据：/dev/sdb1 is mounted on /media/u"); }


const QString kWipe = QStringLiteral("警告！此操作将清空U盘中的数据，请确认U盘中重要数据备份完毕后点击“OK”");
const QString kResetWarning = QStringLiteral(
    "警告！重置U盘将删除U盘上的启动分区和所有数据，把U盘恢复为一个普通的数据分区。请确认U盘中重要数据备份完毕后点击“OK”");
const QString kNoStick = QStringLiteral("请插入用来制作的U盘！");
const QString kLosslessTip = QStringLiteral("提示：此U盘支持无损制作，制作过程中不会影响已有数据！");
// A failed reset whose job gave no result code.
const QString kResetFailed = QStringLiteral("重置失败：操作失败。请换一个U盘再试；仍然失败请把下面的日志发给我们。");
const QString kLosslessQuestion = QStringLiteral(
    "无损制作将保留U盘中的文件，在U盘末尾划出启动分区，并写入（或替换）U盘的启动数据和启动文件。\n"
    "制作过程中请不要拔出U盘。是否开始？");
const QString kLosslessMadeQuestion =
    QStringLiteral("此U盘已制作过，将更新启动文件，保留数据。\n制作过程中请不要拔出U盘。是否开始？");
const QString kWipeTip = QStringLiteral("提示：此U盘暂不支持无损制作，继续操作将清空U盘数据，请备份数据后继续！");

using Sticks = std::vector<UsbDeviceRecord>;

// An entry as the list shows it here: the letter only where the system
// gives volumes letters of its own.
QString shown(const QString& lettered) {
  return platform::systemHasDriveLetters() ? lettered : lettered.mid(lettered.indexOf(QLatin1Char('(')));
}

double luminance(QRgb c) {
  const auto channel = [](int v) {
    const double x = v / 255.0;
    return x <= 0.03928 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// The contrast of a line of text: its most frequent colour is the
// background, the colour most unlike it the text.
double textContrast(const QImage& image) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xFF000000u];
  QRgb background = 0;
  int most = -1;
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it.value() > most) {
      most = it.value();
      background = it.key();
    }
  const double lb = luminance(background);
  double best = 1.0;
  for (auto it = counts.begin(); it != counts.end(); ++it) {
    const double lt = luminance(it.key());
    best = std::max(best, (std::max(lb, lt) + 0.05) / (std::min(lb, lt) + 0.05));
  }
  return best;
}

}  // namespace

Q_DECLARE_METATYPE(Sticks)
Q_DECLARE_METATYPE(std::vector<ScriptedJob::Line>)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(QList<QMessageBox::StandardButton>)

class WindowTest : public QObject {
  Q_OBJECT

  // One window per test, with the fixed table and the scripted job in place.
  struct Fixture {
    std::unique_ptr<QZQVZere> window;
    ScriptedJob job;
    Sticks sticks;
    int listings = 0;
    QList<bool> reports;

    explicit Fixture(Sticks table) : sticks(std::move(table)) {
      window.reset(new QZQVZere());
      // Other processes' disks come and go on this machine: only the test's
      // own calls refill this list.
      window->findChild<DeviceWatch*>()->blockSignals(true);
      window->setDeviceLister([this](UsbDeviceRecord* out, int capacity) {
        ++listings;
        const int n = std::min<int>(capacity, static_cast<int>(sticks.size()));
        for (int i = 0; i < n; ++i) out[i] = sticks[i];
        return n;
      });
      window->setMakeResultReporter([this](bool ok) { reports << ok; });
      window->setMakeJob(&job);
      window->setPollInterval(5);
      window->refreshDevices();
      listings = 0;
      job.bar = bar();
      window->show();
    }
    // The window goes first: its timers end with it, so a test that failed
    // half-way leaves nothing polling the job.
    ~Fixture() { window.reset(); }
    template <typename T>
    T* find(const char* name) const {
      T* w = window->findChild<T*>(QString::fromLatin1(name));
      if (!w) qFatal("no widget %s", name);
      return w;
    }
    QComboBox* combo() const { return find<QComboBox>("comboBox"); }
    QProgressBar* bar() const { return find<QProgressBar>("progressBar"); }
    QPushButton* begin() const { return find<QPushButton>("btnBegin"); }
    QPushButton* reset() const { return find<QPushButton>("btnReset"); }
    QLabel* tip() const { return find<QLabel>("label_3"); }
    QStringList entries() const {
      QStringList out;
      for (int i = 0; i < combo()->count(); ++i) out << combo()->itemText(i);
      return out;
    }
    bool locked() const {
      return !combo()->isEnabled() && !begin()->isEnabled() && !reset()->isEnabled() && bar()->isEnabled();
    }
    bool released() const {
      return combo()->isEnabled() && begin()->isEnabled() && reset()->isEnabled() && !bar()->isEnabled() &&
             !find<QLabel>("label_RemainTime")->isVisible();
    }
  };

  static Sticks oneStandard() { return {fakeStick('F', 2, "", 7.5, false)}; }
  static Sticks oneLossless() { return {fakeStick('E', 1, "DATA", 14.65, true)}; }
  static Sticks madeLossless() {
    Sticks s = oneLossless();
    s[0].made = 1;
    return s;
  }

 private slots:
  void initTestCase() { QVERIFY(installQtChinese(qApp)); }
  void init() { platform::setWindowsXpOverride(false); }
  void cleanup() { platform::setWindowsXpOverride(false); }

  void startState() {
    Fixture f({});
    // The design's size, within the screen's room as far as the pages allow.
    const QSize room = f.window->screen()->availableGeometry().size();
    QCOMPARE(f.window->size(), QSize(881, 600).boundedTo(room).expandedTo(f.window->minimumSize()));
    // A 1280x900 screen at 150 % has 853 by 600 to give.
    QVERIFY(f.window->minimumSize().width() <= 853 && f.window->minimumSize().height() <= 600);
    // A 1024x768 one at 150 % 682 by 512: the pages scroll, and the title
    // bar's name and slogan give way, so the page buttons, the close button
    // and the status bar stay on it.
    for (const char* name : {"label_8", "label_9", "label_logo"}) f.find<QWidget>(name)->hide();
    const QSize least = f.window->minimumSizeHint();
    QVERIFY2(least.width() <= 682 && least.height() <= 512, qPrintable(QStringLiteral("%1x%2").arg(least.width()).arg(least.height())));
    QCOMPARE(f.window->windowTitle(), QStringLiteral("VostrelU盘启动"));
    // One version: the footer's is the one the service is told.
    const QString footer = f.find<QLabel>("label_ver")->text();
    QVERIFY2(QRegularExpression(QStringLiteral("^VostrelU盘启动 \\d+\\.\\d+\\.\\d+$")).match(footer).hasMatch(),
             qPrintable(footer));
    QCOMPARE(footer.mid(footer.indexOf(QLatin1Char(' ')) + 1).remove(QLatin1Char('.')),
             ServiceSettings::builtIn().clientVersion);
    QCOMPARE(f.find<QStackedWidget>("mainStack")->currentIndex(), 0);
    QVERIFY(f.find<QToolButton>("btnPage1")->isChecked());
    for (const char* name : {"btnPage2", "btnPage3", "btnPage4", "btnPage5"})
      QVERIFY2(!f.find<QToolButton>(name)->isChecked(), name);
    QVERIFY(!f.bar()->isEnabled());  // its style makes a disabled bar invisible
    QVERIFY(!f.find<QLabel>("label_RemainTime")->isVisible());
    for (const char* name : {"widgetPic1", "widgetPic2", "widgetPic3", "widgetPic4"})
      QVERIFY2(!f.find<QWidget>(name)->isVisible(), name);
    for (int n = 1; n <= 7; ++n) {
      const QByteArray name = "btnTip" + QByteArray::number(n);
      QCOMPARE(f.find<QToolButton>(name.constData())->text(), QStringLiteral("加载中..."));
    }
    QCOMPARE(f.entries(), QStringList{kNoStick});
  }

  void pageButtons() {
    Fixture f({});
    UrlRecorder browser;
    auto* stack = f.find<QStackedWidget>("mainStack");
    auto* page1 = f.find<QToolButton>("btnPage1");
    auto* page3 = f.find<QToolButton>("btnPage3");

    page1->click();  // the page on show: stays checked
    QVERIFY(page1->isChecked());
    QCOMPARE(stack->currentIndex(), 0);

    page3->click();
    QCOMPARE(stack->currentIndex(), 2);
    QVERIFY(page3->isChecked());
    QVERIFY(!page1->isChecked());
    page3->click();
    QVERIFY(page3->isChecked());

    f.find<QToolButton>("btnPage5")->click();
    QCOMPARE(browser.opened.size(), 1);
    QVERIFY(browser.opened[0].toString().endsWith(QStringLiteral("/?src=zere_client")));
    QCOMPARE(stack->currentIndex(), 2);
    QVERIFY(page3->isChecked());
    QVERIFY(!f.find<QToolButton>("btnPage5")->isChecked());
  }

  void dragging_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("buttonValue");
    QTest::addColumn<bool>("moves");
    QTest::newRow("title band, left") << "label_8" << int(Qt::LeftButton) << true;
    QTest::newRow("title band, right") << "label_8" << int(Qt::RightButton) << true;
    QTest::newRow("page background") << "page1" << int(Qt::LeftButton) << true;
    QTest::newRow("make button") << "btnBegin" << int(Qt::LeftButton) << false;
    QTest::newRow("title-bar button") << "btnMin" << int(Qt::LeftButton) << false;
  }
  void dragging() {
    QFETCH(QString, target);
    QFETCH(int, buttonValue);
    const auto button = static_cast<Qt::MouseButton>(buttonValue);
    QFETCH(bool, moves);
    Fixture f({});
    // btnMin must not minimise a window the test looks at afterwards: use
    // a press and move only, no click, on every target.
    f.window->move(400, 100);
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    QWidget* w = f.window->findChild<QWidget*>(target);
    QVERIFY(w);
    QWindow* handle = f.window->windowHandle();
    BoxAnswerer boxes;  // a press that became a click must not hang the test
    const QPoint at = w->mapTo(f.window.get(), QPoint(3, 3));
    const QPoint shift(-250, 160);  // off any button, still on the window
    const QPoint before = f.window->pos();
    QTest::mousePress(handle, button, Qt::NoModifier, at);
    QTest::mouseMove(handle, at + shift);
    // The mouse is now where the window took it: the same spot on the window.
    const QPoint releaseAt = moves ? at : at + shift;
    QTest::mouseRelease(handle, button, Qt::NoModifier, releaseAt);
    if (moves)
      QTRY_COMPARE(f.window->pos(), before + shift);
    else
      QCOMPARE(f.window->pos(), before);
    QVERIFY(boxes.seen().isEmpty());
  }

  void noStickCommands() {
    Fixture f({});
    BoxAnswerer boxes;
    f.begin()->click();
    f.reset()->click();
    QCOMPARE(boxes.seen().size(), 2);
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("提示"));
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("请插入需要制作的U盘！"));
    QCOMPARE(boxes.seen()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(boxes.seen()[1].text, QStringLiteral("请插入需要重置的U盘！"));
    QVERIFY(f.job.calls.empty());
  }

  void stickList() {
    Fixture f({fakeStick('E', 1, "DATA", 14.65, true), fakeStick('F', 2, "", 7.5, false)});
    QCOMPARE(f.entries(), (QStringList{shown(QStringLiteral("E:\\(hd1) DATA (14.65GB)")),
                                       shown(QStringLiteral("F:\\(hd2) 可移动磁盘 (7.50GB)"))}));
    // Each entry's tooltip, and the closed list's, name the stick in full.
    QCOMPARE(f.combo()->itemData(1, Qt::ToolTipRole).toString(), stickIdentity(f.sticks[1]));
    QCOMPARE(f.combo()->toolTip(), stickIdentity(f.sticks[0]));
    QCOMPARE(f.combo()->currentIndex(), 0);
    QCOMPARE(f.begin()->text(), QStringLiteral("无损制作"));
    QCOMPARE(f.tip()->text(), kLosslessTip);
    QCOMPARE(f.tip()->styleSheet(), QStringLiteral("color: rgb(43, 128, 236);"));

    f.combo()->setCurrentIndex(1);
    QCOMPARE(f.begin()->text(), QStringLiteral("一键制作"));
    QCOMPARE(f.tip()->text(), kWipeTip);
    QCOMPARE(f.tip()->styleSheet(), QStringLiteral("color: rgb(255, 103, 103);"));

    f.window->refreshDevices();  // a device change: the chosen stick stays chosen
    QCOMPARE(f.combo()->currentIndex(), 1);
    QCOMPARE(f.begin()->text(), QStringLiteral("一键制作"));

    // Another stick on the same disk number (other size or label) is not
    // the chosen one: the first entry again.
    f.sticks[1] = fakeStick('F', 2, "", 8.0, false);
    f.window->refreshDevices();
    QCOMPARE(f.combo()->currentIndex(), 0);
    QCOMPARE(f.begin()->text(), QStringLiteral("无损制作"));

    // The last stick gone: one entry, and no warning about a stick.
    f.sticks.clear();
    f.window->refreshDevices();
    QCOMPARE(f.entries(), QStringList{kNoStick});
    QCOMPARE(f.tip()->text(), QString());
    QCOMPARE(f.combo()->toolTip(), QString());

    // A label that looks like a placeholder is shown as it is; '?' for no letter.
    f.sticks = {fakeStick('G', 3, "%1%2", 1.0, false), fakeStick('?', 4, "", 7.454, false)};
    f.window->refreshDevices();
    QCOMPARE(f.entries(), (QStringList{shown(QStringLiteral("G:\\(hd3) %1%2 (1.00GB)")),
                                       shown(QStringLiteral("?:\\(hd4) 可移动磁盘 (7.45GB)"))}));
  }

  // Two sticks of one size without labels: the entries differ only in the
  // disk number; the tooltips and every box about a stick name maker,
  // model, size and device, so that the user can tell them apart.
  void sameSizeSticksToldApart() {
    UsbDeviceRecord a = fakeStick('E', 1, "", 8.0, false);
    UsbDeviceRecord b = fakeStick('F', 2, "", 8.0, false);
    a.vendor = "SanDisk";
    a.model = "Cruzer Blade";
    a.devicePath = "/dev/sdb";
    a.sizeBytes = 8589934592ull;
    b.vendor = "Kingston";
    b.model = "DataTraveler 3.0";
    b.devicePath = "/dev/sdc";
    b.sizeBytes = 8589934592ull;
    Fixture f({a, b});
    const QString tipA = f.combo()->itemData(0, Qt::ToolTipRole).toString();
    const QString tipB = f.combo()->itemData(1, Qt::ToolTipRole).toString();
    for (const QString& part : {QStringLiteral("SanDisk Cruzer Blade"), QStringLiteral("/dev/sdb"),
                                QStringLiteral("8.00 GiB")})
      QVERIFY2(tipA.contains(part), qPrintable(tipA));
    for (const QString& part : {QStringLiteral("Kingston DataTraveler 3.0"), QStringLiteral("/dev/sdc")})
      QVERIFY2(tipB.contains(part), qPrintable(tipB));
    QVERIFY(!tipA.contains(QStringLiteral("/dev/sdc")) && !tipB.contains(QStringLiteral("/dev/sdb")));

    // The second stick: its wipe warning, its failure box, and after a
    // make that went well its finish box name it, and only it.
    f.combo()->setCurrentIndex(1);
    QCOMPARE(f.combo()->toolTip(), tipB);
    BoxAnswerer boxes;
    for (int i = 0; i < 4; ++i) boxes.queue(QMessageBox::Ok);
    f.job.script = {{-1, 3}};
    f.begin()->click();
    QTRY_COMPARE(boxes.seen().size(), 2);
    QTRY_VERIFY(f.released());
    f.combo()->setCurrentIndex(1);
    f.job.script = {{1, 100}};
    f.job.next = 0;
    f.begin()->click();
    QTRY_COMPARE(boxes.seen().size(), 4);
    QStringList kinds{QStringLiteral("wipe warning"), QStringLiteral("failure"), QStringLiteral("wipe warning"),
                      QStringLiteral("finish")};
    for (int i = 0; i < 4; ++i)
      QVERIFY2(boxes.seen()[i].informativeText.startsWith(tipB), qPrintable(kinds[i]));
  }

  void windowsXpNeverLossless() {
    platform::setWindowsXpOverride(true);
    Fixture f(oneLossless());
    BoxAnswerer boxes;
    QCOMPARE(f.begin()->text(), QStringLiteral("一键制作"));
    QCOMPARE(f.tip()->text(), kWipeTip);
    boxes.queue(QMessageBox::Ok);  // the wipe warning
    boxes.queue(QMessageBox::Ok);  // "制作完成"
    f.job.script = {{1, 100}};
    f.begin()->click();
    QTRY_COMPARE(boxes.seen().size(), 2);
    QCOMPARE(boxes.seen()[0].text, kWipe);
    QCOMPARE(f.job.calls.back(), std::string("startMake standard"));
  }

  // What the make button asks and starts, by stick and answer.
  void makeCommand_data() {
    QTest::addColumn<Sticks>("sticks");
    QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
    QTest::addColumn<int>("startResult");
    QTest::addColumn<QStringList>("boxTexts");
    QTest::addColumn<QString>("startCall");
    using B = QList<QMessageBox::StandardButton>;
    QTest::newRow("standard, cancelled") << oneStandard() << B{QMessageBox::Cancel} << 1 << QStringList{kWipe}
                                         << QString();
    QTest::newRow("standard, box closed") << oneStandard() << B{} << 1 << QStringList{kWipe} << QString();
    QTest::newRow("standard, OK") << oneStandard() << B{QMessageBox::Ok, QMessageBox::Ok} << 1
                                  << QStringList{kWipe, QStringLiteral("制作完成")} << "startMake standard";
    QTest::newRow("lossless asks first") << oneLossless() << B{QMessageBox::Ok, QMessageBox::Ok} << 1
                                         << QStringList{kLosslessQuestion, QStringLiteral("制作完成")}
                                         << "startMake lossless";
    QTest::newRow("lossless, cancelled") << oneLossless() << B{QMessageBox::Cancel} << 1
                                         << QStringList{kLosslessQuestion} << QString();
    QTest::newRow("lossless, box closed") << oneLossless() << B{} << 1 << QStringList{kLosslessQuestion} << QString();
    QTest::newRow("lossless on a made stick") << madeLossless() << B{QMessageBox::Ok, QMessageBox::Ok} << 1
                                              << QStringList{kLosslessMadeQuestion, QStringLiteral("制作完成")}
                                              << "startMake lossless";
    QTest::newRow("start refused") << oneStandard() << B{QMessageBox::Ok, QMessageBox::Ok} << -1
                                   << QStringList{kWipe, QStringLiteral("制作失败！")} << "startMake standard";
  }
  void makeCommand() {
    QFETCH(Sticks, sticks);
    QFETCH(QList<QMessageBox::StandardButton>, answers);
    QFETCH(int, startResult);
    QFETCH(QStringList, boxTexts);
    QFETCH(QString, startCall);
    Fixture f(sticks);
    BoxAnswerer boxes;
    for (auto a : answers) boxes.queue(a);
    f.job.startResult = startResult;
    f.job.script = {{0, 3}, {1, 100}};
    bool lockedWhileRunning = false;
    f.job.onPoll = [&](size_t) { lockedWhileRunning = f.locked() && f.find<QLabel>("label_RemainTime")->isVisible(); };

    f.begin()->click();
    QTRY_COMPARE(boxes.texts(), boxTexts);
    QTRY_VERIFY(f.released());
    if (startCall.isEmpty()) {
      QVERIFY(f.job.calls.empty());
      return;
    }
    const UsbDeviceRecord& s = sticks[0];
    QCOMPARE(f.job.calls.at(0), "setStick " + std::to_string(s.diskNumber) + " " + s.devicePath);
    QCOMPARE(QString::fromStdString(f.job.calls.at(1)), startCall);
    if (startResult == -1) {
      QCOMPARE(f.job.next, size_t(0));  // no poll timer
      QVERIFY(f.reports.isEmpty());
      return;
    }
    QVERIFY(lockedWhileRunning);
    QCOMPARE(boxes.seen().last().title, QStringLiteral("提示"));
    QCOMPARE(f.reports, QList<bool>{true});
    QCOMPARE(f.listings, 1);  // refilled once at the end
  }

  void resetCommand_data() {
    QTest::addColumn<Sticks>("sticks");
    QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
    QTest::addColumn<int>("startResult");
    QTest::addColumn<int>("pollResult");
    QTest::addColumn<QStringList>("boxTexts");
    QTest::addColumn<QList<bool>>("reports");
    using B = QList<QMessageBox::StandardButton>;
    QTest::newRow("cancelled") << oneStandard() << B{QMessageBox::Cancel} << 0 << 1 << QStringList{kResetWarning}
                               << QList<bool>{};
    QTest::newRow("lossless stick asks too") << oneLossless() << B{QMessageBox::Cancel} << 0 << 1
                                             << QStringList{kResetWarning} << QList<bool>{};
    QTest::newRow("done") << oneStandard() << B{QMessageBox::Ok, QMessageBox::Ok} << 0 << 1
                          << QStringList{kResetWarning, QStringLiteral("重置完成")} << QList<bool>{true};
    QTest::newRow("failed") << oneStandard() << B{QMessageBox::Ok, QMessageBox::Ok} << 0 << -1
                            << QStringList{kResetWarning, kResetFailed} << QList<bool>{false};
    QTest::newRow("start refused") << oneStandard() << B{QMessageBox::Ok, QMessageBox::Ok} << -1 << 1
                                   << QStringList{kResetWarning, QStringLiteral("重置U盘失败！")} << QList<bool>{};
  }
  void resetCommand() {
    QFETCH(Sticks, sticks);
    QFETCH(QList<QMessageBox::StandardButton>, answers);
    QFETCH(int, startResult);
    QFETCH(int, pollResult);
    QFETCH(QStringList, boxTexts);
    QFETCH(QList<bool>, reports);
    Fixture f(sticks);
    BoxAnswerer boxes;
    for (auto a : answers) boxes.queue(a);
    f.job.startResult = startResult;
    f.job.script = {{0, 95}, {pollResult, 100}};
    bool lockedWhileRunning = false;
    f.job.onPoll = [&](size_t) { lockedWhileRunning = f.locked() && !f.find<QLabel>("label_RemainTime")->isVisible(); };

    f.reset()->click();
    QTRY_COMPARE(boxes.texts(), boxTexts);
    QTRY_VERIFY(f.released());
    QCOMPARE(f.reports, reports);
    if (!reports.isEmpty()) {
      QVERIFY(lockedWhileRunning);
      QCOMPARE(boxes.seen().last().title, pollResult == 1 ? QStringLiteral("提示") : QStringLiteral("错误"));
    }
  }

  // The bar at each poll, i.e. after each earlier tick.
  void barArithmetic_data() {
    QTest::addColumn<bool>("reset");
    QTest::addColumn<std::vector<ScriptedJob::Line>>("script");
    QTest::addColumn<std::vector<int>>("expected");
    // The bar is the job's percent, as the poll gives it: no lag.
    std::vector<ScriptedJob::Line> held(10, {0, 3});
    QTest::newRow("make held at 3") << false << held << std::vector<int>{0, 3, 3, 3, 3, 3, 3, 3, 3, 3};

    std::vector<ScriptedJob::Line> jump(10, {0, 10});
    for (int i = 0; i < 4; ++i) jump.push_back({0, 70});
    QTest::newRow("make jumps 10 to 70")
        << false << jump << std::vector<int>{0, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 70, 70, 70};

    std::vector<ScriptedJob::Line> unwritten(4, {0, ScriptedJob::kUnwritten});
    QTest::newRow("make, percent not written") << false << unwritten << std::vector<int>{0, 80, 81, 82};

    std::vector<ScriptedJob::Line> reset = {{0, 2}, {0, 5}, {0, 10}, {0, 10}};
    QTest::newRow("reset follows its steps") << true << reset << std::vector<int>{0, 2, 5, 10};
  }
  void barArithmetic() {
    QFETCH(bool, reset);
    QFETCH(std::vector<ScriptedJob::Line>, script);
    QFETCH(std::vector<int>, expected);
    Fixture f(oneStandard());
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);  // the wipe warning
    boxes.queue(QMessageBox::Ok);  // the end
    script.push_back({1, 100});
    f.job.script = script;
    (reset ? f.reset() : f.begin())->click();
    QTRY_COMPARE(boxes.seen().size(), 2);
    std::vector<int> seen(f.job.barAtPoll.begin(), f.job.barAtPoll.begin() + expected.size());
    QCOMPARE(seen, expected);
    QVERIFY(!f.bar()->isEnabled());  // released: the bar is hidden again
  }

  // While a job runs, the line under the bar names its step and percent;
  // before the end box the bar is full and the step is "完成".
  void barNamesTheStepAndEndsFull_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("make") << false;
    QTest::newRow("reset") << true;
  }
  void barNamesTheStepAndEndsFull() {
    QFETCH(bool, reset);
    Fixture f(oneStandard());
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);  // the warning
    boxes.queue(QMessageBox::Ok);  // the end
    int barAtEnd = -1;
    QString stepAtEnd;
    boxes.whileOpen = [&](const BoxAnswerer::Box& box) {
      if (box.title != QStringLiteral("提示")) return;
      barAtEnd = f.bar()->value();
      stepAtEnd = f.tip()->text();
    };
    QStringList steps;
    f.job.onPoll = [&](size_t) { steps << f.tip()->text(); };
    f.job.runningStep = "格式化数据分区";
    f.job.script = {{0, 40}, {0, 40}, {1, 100}};
    (reset ? f.reset() : f.begin())->click();
    QTRY_COMPARE(boxes.seen().size(), 2);
    QCOMPARE(steps.value(1), QStringLiteral("正在进行：格式化数据分区（40%）"));
    QCOMPARE(barAtEnd, 100);
    QCOMPARE(stepAtEnd, QStringLiteral("正在进行：完成（100%）"));
  }

  // The time left never grows faster than the clock runs down: a job that
  // slows down shows the last estimate counting down, not a longer one.
  void timeLeftNeverGrows() {
    Fixture f(oneStandard());
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);
    boxes.queue(QMessageBox::Ok);
    f.window->setPollInterval(500);
    auto* label = f.find<QLabel>("label_RemainTime");
    f.job.script = {{0, 10}, {0, 40}, {0, 41}, {0, 42}, {0, 43}, {0, 44}, {0, 45}, {0, 45}, {1, 100}};
    QStringList shown;
    f.job.onPoll = [&](size_t) { shown << label->text(); };
    f.begin()->click();
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen().size(), 2, 10000);
    const QRegularExpression left(QStringLiteral("预计剩余 (\\d+):(\\d\\d)$"));
    int last = -1;
    for (const QString& text : shown) {
      const QRegularExpressionMatch m = left.match(text);
      if (!m.hasMatch()) continue;
      const int seconds = m.captured(1).toInt() * 60 + m.captured(2).toInt();
      if (last >= 0) QVERIFY2(seconds <= last, qPrintable(shown.join(QStringLiteral(" | "))));
      last = seconds;
    }
  }

  // A lossless make fails: the fall-back box names the stick and why, offers
  // the standard make under a name that says it empties the stick, and
  // defaults to "取消". What the user answers and what the attempt did
  // decide the rest.
  void losslessFailure_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("untouched");
    QTest::addColumn<QList<QMessageBox::StandardButton>>("answers");
    QTest::addColumn<int>("retryResult");
    QTest::addColumn<QStringList>("boxTitles");
    QTest::addColumn<QString>("lastText");
    QTest::addColumn<QList<bool>>("reports");
    using B = QList<QMessageBox::StandardButton>;
    const QString made = QStringLiteral("制作完成");
    const QString untouched = QStringLiteral("已取消，U盘未改动");
    QTest::newRow("standard make, succeeds")
        << int(MakeNoRoom) << true << B{QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Ok} << 1
        << QStringList{"错误", "警告", "提示"} << made << QList<bool>{true};
    QTest::newRow("standard make, fails too")
        << int(MakeNoRoom) << true << B{QMessageBox::Yes, QMessageBox::Ok, QMessageBox::Ok} << -1
        << QStringList{"错误", "警告", "错误"} << QStringLiteral("制作失败：") << QList<bool>{false};
    QTest::newRow("cancelled, refused before writing") << int(MakeNoRoom) << true << B{QMessageBox::Cancel, QMessageBox::Ok}
                                                       << 0 << QStringList{"错误", "提示"} << untouched
                                                       << QList<bool>{false};
    QTest::newRow("closed, refused before writing")
        << int(MakePackageFailed) << true << B{} << 0 << QStringList{"错误", "提示"} << untouched << QList<bool>{false};
    QTest::newRow("standard, then cancelled at the warning")
        << int(MakeNoRoom) << true << B{QMessageBox::Yes, QMessageBox::Cancel, QMessageBox::Ok} << 0
        << QStringList{"错误", "警告", "提示"} << untouched << QList<bool>{false};
    QTest::newRow("cancelled after the attempt wrote")
        << int(MakeBootDataFailed) << false << B{QMessageBox::Cancel, QMessageBox::Ok} << 0 << QStringList{"错误", "错误"}
        << QStringLiteral("制作失败：写入启动数据失败。") << QList<bool>{false};
  }
  void losslessFailure() {
    QFETCH(int, code);
    QFETCH(bool, untouched);
    QFETCH(QList<QMessageBox::StandardButton>, answers);
    QFETCH(int, retryResult);
    QFETCH(QStringList, boxTitles);
    QFETCH(QString, lastText);
    QFETCH(QList<bool>, reports);
    Fixture f(oneLossless());
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);  // the lossless question
    for (auto a : answers) boxes.queue(a);
    boxTitles.prepend(QStringLiteral("无损制作"));
    f.job.failureCode = code;
    f.job.untouched = untouched;
    f.job.reason = "U盘空间不足（结果代码 1，步骤“创建无损分区方案”）\ndisk 1: no lossless layout fits";
    f.job.log = "/root/.local/share/vostrel/logs/make-1.log";
    // Polls 0..5 belong to the lossless attempt, 6.. to the retry.
    f.job.script = {{0, 3}, {0, 8}, {0, 15}, {0, 15}, {0, 15}, {-1, 15}, {0, 50}, {retryResult, 100}};
    int barAtFailure = -1, barAtRetry = -1;
    bool lockedAtRetry = false;
    f.job.onPoll = [&](size_t index) {
      if (index == 5) barAtFailure = f.bar()->value();
      if (index == 6) {
        barAtRetry = f.bar()->value();
        lockedAtRetry = f.locked();
      }
    };
    f.begin()->click();
    QTRY_COMPARE(boxes.seen().size(), boxTitles.size());
    QTRY_VERIFY(f.released());
    QStringList titles;
    for (const auto& b : boxes.seen()) titles << b.title;
    QCOMPARE(titles, boxTitles);

    const BoxAnswerer::Box& offer = boxes.seen()[1];
    QVERIFY2(offer.text.startsWith(QStringLiteral("尝试无损分区失败：")), qPrintable(offer.text));
    QVERIFY(offer.text.contains(QStringLiteral("注意：使用常规方案将清空U盘数据！")));
    QCOMPARE(offer.informativeText, stickIdentity(f.sticks[0]));
    QVERIFY(offer.detailedText.startsWith(QString::fromStdString(f.job.reason)));
    QVERIFY(offer.detailedText.endsWith(QString::fromStdString(f.job.log)));
    QCOMPARE(offer.buttons, QMessageBox::Yes | QMessageBox::Cancel);
    QCOMPARE(offer.captions[QMessageBox::Yes], QStringLiteral("常规制作（清空U盘）"));
    QCOMPARE(offer.captions[QMessageBox::Cancel], QStringLiteral("取消"));
    QCOMPARE(offer.defaultButton, QMessageBox::Cancel);
    QCOMPARE(offer.escapeButton, QMessageBox::Cancel);
    if (titles[2] == QStringLiteral("警告")) {
      const BoxAnswerer::Box& warning = boxes.seen()[2];
      QCOMPARE(warning.text, QStringLiteral("警告！此操作将清空U盘中的数据，请确认U盘中重要数据备份完毕后点击“继续”"));
      QCOMPARE(warning.captions[QMessageBox::Ok], QStringLiteral("继续"));
      QCOMPARE(warning.defaultButton, QMessageBox::Cancel);
      QCOMPARE(warning.informativeText, stickIdentity(f.sticks[0]));
    }
    QVERIFY2(boxes.seen().last().text.startsWith(lastText), qPrintable(boxes.seen().last().text));
    QCOMPARE(f.reports, reports);
    QCOMPARE(f.listings, 1);

    const bool retried = answers.size() == 3 && answers[1] == QMessageBox::Ok;
    std::vector<std::string> starts;
    for (const auto& c : f.job.calls)
      if (c.rfind("startMake", 0) == 0) starts.push_back(c);
    QCOMPARE(starts, retried ? (std::vector<std::string>{"startMake lossless", "startMake standard"})
                             : std::vector<std::string>{"startMake lossless"});
    if (retried) {
      QVERIFY(lockedAtRetry);
      QVERIFY(barAtFailure > 0);
      QCOMPARE(barAtRetry, barAtFailure);
    }
  }

  void standardFailureOffersNothing() {
    Fixture f(oneStandard());
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);
    boxes.queue(QMessageBox::Ok);
    f.job.script = {{0, 3}, {-1, 3}};
    f.begin()->click();
    QTRY_COMPARE(boxes.seen().size(), 2);
    QTRY_VERIFY(f.released());
    QCOMPARE(boxes.seen()[1].title, QStringLiteral("错误"));
    QVERIFY(boxes.seen()[1].text.startsWith(QStringLiteral("制作失败：")));
    QCOMPARE(f.reports, QList<bool>{false});
  }

  // A failure box says first what failed and what to do, in the user's
  // words, by what failed; the details keep the engine's reason and name the
  // job's log.
  void failureBoxSaysWhy_data() {
    QTest::addColumn<bool>("reset");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("kind");  // as the job's report gives it
    QTest::addColumn<QString>("step");
    QTest::addColumn<QString>("text");
    using K = platform::FailureKind;
    const QString sendLog = QStringLiteral("请换一个U盘再试；仍然失败请把下面的日志发给我们。");
    const QString deviceError = QStringLiteral("读写U盘时出错，U盘可能已损坏。请拔下U盘重新插入后再试；仍然失败请换一个U盘。");
    QTest::newRow("package missing") << false << int(MakePackageFailed) << int(K::PackageBad)
                                     << QStringLiteral("获取U盘详细信息")
                                     << QStringLiteral("制作失败：无法打开安装包，程序文件不完整或已损坏，U盘未改动。"
                                                       "请重新安装本程序后再试。");
    QTest::newRow("stick too small") << false << int(MakeNoRoom) << int(K::NoRoom) << QStringLiteral("创建分区")
                                     << QStringLiteral("制作失败：U盘容量太小，放不下启动分区，U盘未改动。"
                                                       "请换一个容量更大的U盘（至少 2GB）。");
    // The refusal is the reason's detail; the step stays the step.
    QTest::newRow("stick in use") << false << int(MakePartitionTableFailed) << int(K::InUse) << QStringLiteral("创建分区")
                                  << QStringLiteral("制作失败：U盘正被其他程序使用，U盘未改动。请关闭正在使用U盘的"
                                                    "程序（或把U盘拔下重新插入）后再试。");
    QTest::newRow("table not written") << false << int(MakePartitionTableFailed) << int(K::DeviceError)
                                       << QStringLiteral("创建分区") << QStringLiteral("制作失败：") + deviceError;
    QTest::newRow("table, kind not told") << false << int(MakePartitionTableFailed) << int(K::Unknown)
                                          << QStringLiteral("创建分区")
                                          << QStringLiteral("制作失败：写入分区表失败。请拔下U盘重新插入后再试；仍然失败"
                                                            "请换一个U盘。");
    QTest::newRow("format failed") << false << int(MakeFormatFailed) << int(K::ToolFailed)
                                   << QStringLiteral("格式化数据分区") << QStringLiteral("制作失败：格式化分区失败。") + sendLog;
    QTest::newRow("boot data not written") << false << int(MakeBootDataFailed) << int(K::DeviceError)
                                           << QStringLiteral("写入启动数据") << QStringLiteral("制作失败：") + deviceError;
    QTest::newRow("no room on the stick") << false << int(MakeIsoUnpackFailed) << int(K::NoRoom)
                                          << QStringLiteral("向UEFI启动分区写入数据")
                                          << QStringLiteral("制作失败：U盘空间不足，放不下启动文件。请换一个容量更大的U盘（至少 2GB）。");
    QTest::newRow("ISO not taken out") << false << int(MakeIsoExtractFailed) << int(K::PackageBad)
                                       << QStringLiteral("向UEFI启动分区写入数据")
                                       << QStringLiteral("制作失败：从安装包中取出启动文件失败，安装包可能已损坏。"
                                                         "请重新安装本程序后再试。");
    QTest::newRow("boot files not unpacked")
        << false << int(MakeIsoUnpackFailed) << int(K::ToolFailed) << QStringLiteral("向UEFI启动分区写入数据")
        << QStringLiteral("制作失败：向U盘的UEFI启动分区写入启动文件失败。") + sendLog;
    QTest::newRow("reset, format failed") << true << int(MakeFormatFailed) << int(K::ToolFailed)
                                          << QStringLiteral("格式化数据分区")
                                          << QStringLiteral("重置失败：格式化分区失败。") + sendLog;
    QTest::newRow("reset, write-protected") << true << int(MakePartitionTableFailed) << int(K::WriteProtected)
                                            << QStringLiteral("正在重置U盘")
                                            << QStringLiteral("重置失败：U盘处于写保护状态，无法写入，U盘未改动。"
                                                              "请关闭U盘上的写保护开关（或换一个U盘）后再试。");
    QTest::newRow("no code (formatting tool)")
        << true << -1 << int(K::Unknown) << QString() << QStringLiteral("重置失败：格式化工具执行失败。") + sendLog;
  }
  void failureBoxSaysWhy() {
    QFETCH(bool, reset);
    QFETCH(int, code);
    QFETCH(int, kind);
    QFETCH(QString, step);
    QFETCH(QString, text);
    Fixture f(oneStandard());
    f.job.kind = static_cast<platform::FailureKind>(kind);
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);
    boxes.queue(QMessageBox::Ok);
    f.job.script = {{0, 3}, {-1, 3}};
    f.job.failureCode = code;
    f.job.failureStep = step.toStdString();
    f.job.reason = code == -1 ? "格式化工具执行失败\nZQV.dll exited with code 2"
                              : "无法完成（结果代码 " + std::to_string(code) + "）\nopen /opt/下载/ZQV: No such file";
    if (QByteArray(QTest::currentDataTag()) == "stick in use")
      f.job.reason = "写入分区表失败（结果代码 3，步骤“创建分区”）\n" + inUseReason().toStdString();
    f.job.log = "/root/.local/share/vostrel/logs/job-7.log";
    (reset ? f.reset() : f.begin())->click();
    QTRY_COMPARE(boxes.seen().size(), 2);
    QTRY_VERIFY(f.released());
    const BoxAnswerer::Box& box = boxes.seen()[1];
    QCOMPARE(box.title, QStringLiteral("错误"));
    QCOMPARE(box.text, text);
    QCOMPARE(box.informativeText, stickIdentity(f.sticks[0]));
    QCOMPARE(box.detailedText,
             QString::fromStdString(f.job.reason) + QStringLiteral("\n\n日志：") + QString::fromStdString(f.job.log));
    QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Open);
    QCOMPARE(box.captions[QMessageBox::Ok], QStringLiteral("确定"));
    QCOMPARE(box.captions[QMessageBox::Open], QStringLiteral("打开日志文件夹"));
    QCOMPARE(box.captions[QMessageBox::NoButton], QStringLiteral("显示详情..."));  // the details button
    QCOMPARE(box.defaultButton, QMessageBox::Ok);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QVERIFY(box.hadParent);
    QCOMPARE(f.reports, QList<bool>{false});
  }

  // Qt's own buttons speak Chinese; a button that a box's text names keeps
  // that name.
  void chineseButtons() {
    Fixture f(oneStandard());
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);  // the wipe warning
    boxes.queue(QMessageBox::Ok);  // the finish box
    f.job.script = {{1, 100}};
    f.begin()->click();
    QTRY_COMPARE(boxes.seen().size(), 2);
    const BoxAnswerer::Box& warning = boxes.seen()[0];
    QCOMPARE(warning.captions[QMessageBox::Ok], QStringLiteral("OK"));  // "…点击“OK”"
    QCOMPARE(warning.captions[QMessageBox::Cancel], QStringLiteral("取消"));
    QCOMPARE(warning.defaultButton, QMessageBox::Cancel);
    QCOMPARE(warning.icon, QMessageBox::Warning);
    QCOMPARE(boxes.seen()[1].captions[QMessageBox::Ok], QStringLiteral("确定"));

    // The finish box names the stick and says what comes next.
    const BoxAnswerer::Box& done = boxes.seen()[1];
    QCOMPARE(done.title, QStringLiteral("提示"));
    QCOMPARE(done.text, QStringLiteral("制作完成"));
    QVERIFY(done.informativeText.startsWith(stickIdentity(f.sticks[0])));
    QVERIFY(done.informativeText.contains(QStringLiteral("从U盘启动")));
  }

  // A device change while the wipe warning is open refills the list (no job
  // runs yet); the confirmed stick and mode are still the ones started.
  void refillUnderTheWarning_data() {
    QTest::addColumn<bool>("reset");
    QTest::newRow("make") << false;
    QTest::newRow("reset") << true;
  }
  void refillUnderTheWarning() {
    QFETCH(bool, reset);
    const UsbDeviceRecord plain = fakeStick('E', 1, "", 7.5, false);
    const UsbDeviceRecord lossless = fakeStick('F', 2, "DATA", 14.65, true);
    Fixture f({plain, lossless});
    BoxAnswerer boxes;
    boxes.whileOpen = [&](const BoxAnswerer::Box& box) {
      if (box.text != (reset ? kResetWarning : kWipe)) return;
      f.sticks = {lossless, plain};
      f.window->refreshDevices();
    };
    boxes.queue(QMessageBox::Ok);  // the warning
    boxes.queue(QMessageBox::Ok);  // the end
    f.job.script = {{1, 100}};
    (reset ? f.reset() : f.begin())->click();
    QTRY_COMPARE(boxes.seen().size(), 2);
    QCOMPARE(f.job.calls.at(0), std::string("setStick 1 "));
    QCOMPARE(f.job.calls.at(1), std::string(reset ? "startReset" : "startMake standard"));
  }

  // While a job runs: no refill on a device change, and no closing.
  void jobHoldsTheWindow() {
    Fixture f({fakeStick('E', 1, "DATA", 14.65, false), fakeStick('F', 2, "", 7.5, false)});
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);  // the wipe warning
    f.combo()->setCurrentIndex(1);
    f.job.script = {{0, 10}};
    f.begin()->click();
    QTRY_VERIFY(f.job.next >= 1);

    f.sticks.clear();
    f.window->refreshDevices();
    QCOMPARE(f.listings, 0);
    QCOMPARE(f.entries().size(), 2);
    QCOMPARE(f.combo()->currentIndex(), 1);

    boxes.queue(QMessageBox::Ok);
    QVERIFY(!f.window->close());
    QTRY_COMPARE(boxes.seen().size(), 2);
    QCOMPARE(boxes.seen()[1].title, QStringLiteral("提示"));
    QVERIFY(f.window->isVisible());

    boxes.queue(QMessageBox::Ok);  // "制作完成"
    f.job.script = {{1, 100}};
    f.job.next = 0;
    QTRY_VERIFY(f.released());
    QCOMPARE(f.entries(), QStringList{kNoStick});  // refilled after the job
    QVERIFY(f.window->close());
  }

  // The user chose the second stick; an unrelated device event refills the
  // list. The make goes to the chosen stick, and its warning names it.
  void choiceSurvivesDeviceEvents() {
    const UsbDeviceRecord lossless = fakeStick('E', 1, "DATA", 14.65, true);
    const UsbDeviceRecord chosen = fakeStick('F', 2, "", 7.5, false);
    Fixture f({lossless, chosen});
    auto* watch = f.window->findChild<DeviceWatch*>();
    const auto deviceEvent = [&] {
      watch->blockSignals(false);
      emit watch->deviceChanged();
      watch->blockSignals(true);
    };
    f.combo()->setCurrentIndex(1);
    f.sticks = {lossless, fakeStick('G', 3, "NEW", 1.0, false), chosen};  // another stick arrives
    deviceEvent();
    QCOMPARE(f.listings, 1);
    QCOMPARE(f.combo()->currentIndex(), 2);
    QCOMPARE(f.begin()->text(), QStringLiteral("一键制作"));

    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);  // the wipe warning
    boxes.queue(QMessageBox::Ok);  // "制作完成"
    f.job.script = {{1, 100}};
    f.begin()->click();
    QTRY_COMPARE(boxes.seen().size(), 2);
    QCOMPARE(boxes.seen()[0].text, kWipe);
    QCOMPARE(boxes.seen()[0].informativeText, stickIdentity(chosen));
    QCOMPARE(f.job.calls.at(0), "setStick 2 " + chosen.devicePath);
    QCOMPARE(f.job.calls.at(1), std::string("startMake standard"));
    QTRY_VERIFY(f.released());
    QCOMPARE(f.combo()->currentIndex(), 2);  // the refill after the job keeps it too

    // The chosen stick is pulled: the first entry.
    f.sticks = {lossless, fakeStick('G', 3, "NEW", 1.0, false)};
    deviceEvent();
    QCOMPARE(f.combo()->currentIndex(), 0);
    QCOMPARE(f.begin()->text(), QStringLiteral("无损制作"));
  }

  // The failure box's advice and the retry offer follow the kind of fault
  // the job met, not the step: a stick that refuses writes, one held
  // elsewhere or gone, a bad package get no offer of the standard make, and
  // no advice names a tool of another system.
  void adviceFitsTheKind_data() {
    QTest::addColumn<bool>("lossless");
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("offered");
    using K = platform::FailureKind;
    const QString wp = QStringLiteral("写保护");
    QTest::newRow("write-protected, lossless") << true << int(K::WriteProtected) << int(MakePartitionTableFailed) << wp
                                               << false;
    QTest::newRow("write-protected, standard") << false << int(K::WriteProtected) << int(MakePartitionTableFailed) << wp
                                               << false;
    QTest::newRow("in use, lossless") << true << int(K::InUse) << int(MakePartitionTableFailed)
                                      << QStringLiteral("正被其他程序使用") << false;
    QTest::newRow("package bad, lossless") << true << int(K::PackageBad) << int(MakePackageFailed)
                                           << QStringLiteral("安装包") << false;
    QTest::newRow("stick gone, lossless") << true << int(K::StickRemoved) << int(MakeBootDataFailed)
                                          << QStringLiteral("U盘已被拔出") << false;
    QTest::newRow("no room, lossless") << true << int(K::NoRoom) << int(MakeNoRoom)
                                       << QStringLiteral("无法在保留数据的同时") << true;
    QTest::newRow("no room while copying") << false << int(K::NoRoom) << int(MakeIsoUnpackFailed)
                                           << QStringLiteral("容量更大的U盘") << false;
    QTest::newRow("device error") << false << int(K::DeviceError) << int(MakeFormatFailed)
                                  << QStringLiteral("读写U盘时出错") << false;
    QTest::newRow("tool failed, lossless") << true << int(K::ToolFailed) << int(MakeFormatFailed)
                                           << QStringLiteral("格式化分区失败") << true;
  }
  void adviceFitsTheKind() {
    QFETCH(bool, lossless);
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(QString, says);
    QFETCH(bool, offered);
    Fixture f(lossless ? oneLossless() : oneStandard());
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);      // the question or the wipe warning
    boxes.queue(QMessageBox::Cancel);  // the offer, where there is one
    boxes.queue(QMessageBox::Ok);
    f.job.kind = static_cast<platform::FailureKind>(kind);
    f.job.failureCode = code;
    f.job.untouched = false;
    f.job.reason = "失败（结果代码 " + std::to_string(code) + "）\nopen /dev/sdb for writing: Operation not permitted";
    f.job.log = "/home/u/.local/share/vostrel/logs/make-1.log";
    f.job.script = {{0, 3}, {-1, 3}};
    f.begin()->click();
    QTRY_VERIFY(f.released());
    QTRY_VERIFY(boxes.seen().size() >= 2);
    const BoxAnswerer::Box& box = boxes.seen()[1];
    QVERIFY2(box.text.contains(says), qPrintable(box.text));
    QVERIFY2(!box.text.contains(QStringLiteral("chkdsk")), qPrintable(box.text));
    QCOMPARE(box.captions.contains(QMessageBox::Yes), offered);
    if (!offered) {
      QCOMPARE(boxes.seen().size(), 2);
      QVERIFY2(box.text.startsWith(QStringLiteral("制作失败：")), qPrintable(box.text));
      // The log the details name is one button away.
      QCOMPARE(box.captions.value(QMessageBox::Open), QStringLiteral("打开日志文件夹"));
    }
  }

  // A package that cannot make the stick is said before any question, and
  // nothing starts.
  void packageCheckedFirst_data() {
    QTest::addColumn<Sticks>("sticks");
    QTest::newRow("standard") << oneStandard();
    QTest::newRow("lossless") << oneLossless();
  }
  void packageCheckedFirst() {
    QFETCH(Sticks, sticks);
    Fixture f(sticks);
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);
    f.job.packageTrouble = "无法打开安装包（/opt/vostrel/ZQV）\nopen /opt/vostrel/ZQV: No such file or directory";
    f.begin()->click();
    QTRY_COMPARE(boxes.seen().size(), 1);
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("错误"));
    QVERIFY2(boxes.seen()[0].text.startsWith(QStringLiteral("制作失败：无法打开安装包")), qPrintable(boxes.seen()[0].text));
    QVERIFY(boxes.seen()[0].detailedText.contains(QStringLiteral("No such file")));
    QTRY_VERIFY(f.released());
    QVERIFY(f.job.calls.empty());
  }

  // The reset's warning and the retry's warning name the stick as well.
  void warningsNameTheStick() {
    Fixture f({fakeStick('E', 1, "DATA", 14.65, true)});
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Cancel);  // the reset's wipe warning
    f.reset()->click();
    QTRY_COMPARE(boxes.seen().size(), 1);
    const QString entry = stickIdentity(f.sticks[0]);
    QCOMPARE(boxes.seen()[0].informativeText, entry);

    boxes.queue(QMessageBox::Ok);      // the lossless question
    boxes.queue(QMessageBox::Yes);     // lossless failed: make the standard way?
    boxes.queue(QMessageBox::Cancel);  // the standard way's wipe warning
    boxes.queue(QMessageBox::Ok);      // "制作失败"
    f.job.script = {{-1, 3}};
    f.begin()->click();
    QTRY_COMPARE(boxes.seen().size(), 5);
    QCOMPARE(boxes.seen()[1].informativeText, entry);  // the question names it too
    QCOMPARE(boxes.seen()[3].title, QStringLiteral("警告"));
    QCOMPARE(boxes.seen()[3].informativeText, entry);
  }

  // Elapsed time from the start, and an estimate once the percent moves.
  void remainingTime() {
    Fixture f(oneLossless());
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);  // the lossless question
    boxes.queue(QMessageBox::Ok);
    auto* label = f.find<QLabel>("label_RemainTime");
    f.job.script = {{0, 3}, {0, 3}, {0, 3}, {0, 10}, {0, 20}, {1, 100}};
    QStringList shown;
    f.job.onPoll = [&](size_t) { shown << label->text(); };
    f.begin()->click();
    QTRY_COMPARE(boxes.seen().size(), 2);
    // What each poll found: the text the earlier ticks left.
    QCOMPARE(shown.size(), 6);
    const QRegularExpression elapsedOnly(QStringLiteral("^已用 0:\\d\\d$"));
    const QRegularExpression withEstimate(QStringLiteral("^已用 0:\\d\\d，(预计剩余 \\d+:\\d\\d|即将完成)$"));
    for (int i = 0; i <= 3; ++i) QVERIFY2(elapsedOnly.match(shown[i]).hasMatch(), qPrintable(shown[i]));
    for (int i = 4; i <= 5; ++i) QVERIFY2(withEstimate.match(shown[i]).hasMatch(), qPrintable(shown[i]));
    QVERIFY(!label->isVisible());
  }

  // The row of the list and the make button keeps its place when the hint
  // changes and while a job runs.
  void stickRowStaysPut() {
    Fixture f({fakeStick('E', 1, "DATA", 14.65, true), fakeStick('F', 2, "", 7.5, false)});
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    const auto place = [&] {
      QApplication::processEvents();
      return QList<QRect>{QRect(f.combo()->mapTo(f.window.get(), QPoint()), f.combo()->size()),
                          QRect(f.begin()->mapTo(f.window.get(), QPoint()), f.begin()->size()),
                          QRect(f.tip()->mapTo(f.window.get(), QPoint()), f.tip()->size())};
    };
    const QList<QRect> first = place();
    f.combo()->setCurrentIndex(1);
    QCOMPARE(place()[1], first[1]);
    QCOMPARE(place()[0].left(), first[0].left());
    QCOMPARE(place()[2], first[2]);

    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);
    f.job.script = {{0, 3}};
    QList<QRect> running;
    f.job.onPoll = [&](size_t) {
      if (running.isEmpty()) running = place();
    };
    f.begin()->click();
    QTRY_VERIFY(!running.isEmpty());
    QCOMPARE(running[1], first[1]);
    QCOMPARE(running[0].left(), first[0].left());
    QCOMPARE(running[2], first[2]);
    f.job.onPoll = nullptr;
  }

  // "重置U盘" does not look the same when it cannot be pressed.
  void resetLooksDisabled() {
    Fixture f(oneStandard());
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    const QImage enabled = f.reset()->grab().toImage();
    f.reset()->setEnabled(false);
    const QImage disabled = f.reset()->grab().toImage();
    QVERIFY(enabled != disabled);
  }

  // The selected entry of the open list is readable: text against its
  // background at 4.5:1 or more.
  void openListContrast() {
    Fixture f({fakeStick('E', 1, "DATA", 14.65, true), fakeStick('F', 2, "", 7.5, false)});
    QVERIFY(QTest::qWaitForWindowExposed(f.window.get()));
    f.combo()->showPopup();
    QAbstractItemView* view = f.combo()->view();
    QTRY_VERIFY(view->isVisible());
    // The entry under the pointer is the selected one.
    const QModelIndex second = view->model()->index(1, 0);
    view->setCurrentIndex(second);
    QVERIFY(view->selectionModel()->isSelected(second));
    const QRect row = view->visualRect(second);
    const QImage shot = view->viewport()->grab(row).toImage();
    f.combo()->hidePopup();
    const double ratio = textContrast(shot);
    QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
  }

  void accessibleNames() {
    Fixture f({});
    for (QAbstractButton* button : f.window->findChildren<QAbstractButton*>()) {
      QAccessibleInterface* a = QAccessible::queryAccessibleInterface(button);
      QVERIFY(a);
      QVERIFY2(!a->text(QAccessible::Name).trimmed().isEmpty(), qPrintable(button->objectName()));
    }
    QCOMPARE(f.find<QPushButton>("btnClose")->accessibleName(), QStringLiteral("关闭"));
    QCOMPARE(f.find<QToolButton>("btnPage2")->accessibleName(), QStringLiteral("系统下载"));
  }

  // Every control the Tab key reaches is framed while it has the focus.
  void focusFrameFollowsTab() {
    Fixture f({fakeStick('E', 1, "DATA", 14.65, true)});
    QApplication::setActiveWindow(f.window.get());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    auto* ring = f.window->findChild<FocusRing*>();
    QVERIFY(ring);
    // The keyboard starts at the stick list; the first Tab goes on from
    // there, not to the title bar's buttons.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.combo()));
    QSet<QWidget*> reached;
    for (int i = 0; i < 40; ++i) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f.window.get(), Qt::Key_Tab);
      QWidget* focus = QApplication::focusWidget();
      QVERIFY(focus);
      QCOMPARE(ring->framed(), focus);
      QVERIFY(ring->geometry().contains(QRect(focus->mapTo(f.window.get(), QPoint()), focus->size()).center()));
      if (i == 0) QCOMPARE(focus, static_cast<QWidget*>(f.begin()));
      reached << focus;
    }
    QVERIFY(reached.contains(f.begin()));
    QVERIFY(reached.contains(f.reset()));
    QVERIFY(reached.contains(f.combo()));
    QTest::mouseClick(f.combo(), Qt::LeftButton);  // the mouse takes the focus: no frame
    f.combo()->hidePopup();
    QVERIFY(!ring->framed());
  }

  // While the start-up check waits, the button says so and a press asks
  // nothing new; its answer (here: none within the bound) is shown when it
  // comes. After a failure a press asks the service again.
  void updateCheckPendingThenFailed() {
    QTcpServer silent;  // reads requests and never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    int connections = 0;  // update checks asked
    QList<QTcpSocket*> held;
    connect(&silent, &QTcpServer::newConnection, [&] {
      while (QTcpSocket* socket = silent.nextPendingConnection()) {
        held << socket;
        connect(socket, &QTcpSocket::readyRead, [&connections, socket] {
          if (socket->peek(200).contains("/update/")) ++connections;
          socket->readAll();
        });
      }
    });
    ServiceSettings s = ServiceSettings::builtIn();
    s.apiBase = s.statsBase = s.uploadBase = s.siteOrigin =
        QStringLiteral("http://127.0.0.1:%1").arg(silent.serverPort());
    ServiceSettings::replaceForTesting(s);
    setRequestTimeoutForTesting(1500);
    QXState reporter;
    g_qxState = &reporter;
    reporter.checkUpdate();
    Fixture f({});
    BoxAnswerer boxes;
    auto* button = f.find<QPushButton>("btnUpdate");
    QCOMPARE(button->text(), QStringLiteral("正在检查更新..."));
    QTRY_COMPARE(connections, 1);
    button->click();
    QTest::qWait(200);
    QVERIFY(boxes.seen().isEmpty());  // nothing claims "up to date" meanwhile
    QCOMPARE(connections, 1);

    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen().size(), 1, 5000);
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("更新"));
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("检查更新失败，请检查网络连接。"));
    QCOMPARE(button->text(), QStringLiteral("检查更新"));

    button->click();  // asks again
    QCOMPARE(button->text(), QStringLiteral("正在检查更新..."));
    QTRY_COMPARE(connections, 2);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.seen().size(), 2, 5000);
    QCOMPARE(boxes.seen()[1].text, QStringLiteral("检查更新失败，请检查网络连接。"));

    g_qxState = nullptr;
    setRequestTimeoutForTesting(kRequestTimeoutMs);
    ServiceSettings::replaceForTesting(ServiceSettings::builtIn());
    qDeleteAll(held);
  }

  void updateButtonWithoutOffer() {
    QXState reporter;
    g_qxState = &reporter;
    Fixture f({});
    BoxAnswerer boxes;
    f.find<QPushButton>("btnUpdate")->click();
    g_qxState = nullptr;
    QCOMPARE(boxes.seen().size(), 1);
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("更新"));
    QCOMPARE(boxes.seen()[0].text, QStringLiteral("已是最新版本"));
    QCOMPARE(boxes.seen()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  }
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
