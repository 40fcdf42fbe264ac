// The window wired as it is for a user (handDiskWorkToHelper), its disk work
// done by vostrel-engine-helper, started here directly (the test runs as
// root; pkexec's part is deb.package's). A helper that ended while the list
// stood is started again and finds the stick the user confirmed; a failure's
// reason reaches the window's box and the job log the window writes.
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include "app/engine_job.h"
#include "app/qzqvzere.h"
#include "maker/job_log.h"
#include "tests/make/make_test_support.h"
#include "window_test_support.h"

using namespace testsupport;
using maketest::kGiB;

namespace {

struct HelperWindow {
  EngineClient client{{ENGINE_HELPER, "--idle-seconds", "2"}};
  HelperJob job{client, maketest::demoPackage()};
  QZQVZere window;
  QPushButton* begin = window.findChild<QPushButton*>(QStringLiteral("btnBegin"));
  QComboBox* combo = window.findChild<QComboBox*>(QStringLiteral("comboBox"));

  explicit HelperWindow(const std::string& image) {
    window.setMakeResultReporter([](bool) {});
    window.setPollInterval(250);
    window.show();
    client.attachStick(image);
    handDiskWorkToHelper(window, client, job);
  }
  // Presses "一键制作", answers the warning and the outcome; the outcome box.
  BoxAnswerer::Box make() {
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Ok);
    boxes.queue(QMessageBox::Ok);
    begin->click();
    if (!QTest::qWaitFor([&] { return boxes.seen().size() == 2; }, 300000)) return BoxAnswerer::Box();
    if (!QTest::qWaitFor([&] { return begin->isEnabled(); }, 10000)) return BoxAnswerer::Box();
    return boxes.seen()[1];
  }
};

}  // namespace

// A test's folder with its temporary and data folders, and a stick as it
// comes from the shop.
struct Setting {
  TempDir dir;
  PrivateTempDir tmp{dir.file("tmp")};
  maketest::DataHome data{dir.file("data")};
  const std::string img = dir.file("stick.img");
  const bool ready = maketest::makeShopStick(img, 2 * kGiB);
};

class WindowHelperTest : public QObject {
  Q_OBJECT

 private slots:
  void makesAfterTheIdleHelperEnded() {
    Setting s;
    QVERIFY(s.ready);
    HelperWindow w(s.img);
    QCOMPARE(w.combo->count(), 1);
    QVERIFY2(w.combo->itemText(0).contains(QStringLiteral("STICK (2.00GB)")), qPrintable(w.combo->itemText(0)));
    // The helper ends after its idle time, and its virtual stick with it;
    // the make starts it again, attaches the image again and finds the
    // stick the user confirmed on its new device.
    QTRY_VERIFY_WITH_TIMEOUT(!w.client.running(), 15000);

    const BoxAnswerer::Box done = w.make();
    QCOMPARE(done.text, QStringLiteral("制作完成"));
    QCOMPARE(maketest::readTable(s.img).size(), size_t(2));
    // The log is this process's, made from the helper's reports.
    const std::string log = maketest::readText(lastJobLogPath());
    QVERIFY2(log.find("by the engine helper") != std::string::npos, log.c_str());
    QVERIFY2(log.find("100%  完成") != std::string::npos, log.c_str());
    QVERIFY2(log.find("ended without failure") != std::string::npos, log.c_str());
  }

  void aFailureInTheHelperShowsItsReason() {
    Setting s;
    QVERIFY(s.ready);
    // The helper inherits the PATH: its 7-Zip fails.
    maketest::FailingSevenZip sevenZip(s.dir.file("fakes"));
    QVERIFY(sevenZip.ok());
    HelperWindow w(s.img);
    const BoxAnswerer::Box failed = w.make();
    QVERIFY2(failed.text.startsWith(QStringLiteral("制作失败：")), qPrintable(failed.text));
    for (const QString& part : {QStringLiteral("结果代码 8"), QString::fromStdString(sevenZip.program()),
                                QString::fromUtf8(maketest::kFailingSevenZipWords)})
      QVERIFY2(failed.detailedText.contains(part), qPrintable(part + " not in\n" + failed.detailedText));
    const std::string log = maketest::readText(lastJobLogPath());
    QVERIFY2(log.find(maketest::kFailingSevenZipWords) != std::string::npos, log.c_str());
  }
};

QTEST_MAIN(WindowHelperTest)
#include "test_window_helper.moc"
