// The window wired as it is for a user (handDiskWorkToHelper), its disk work
// done by vostrel-engine-helper, started here directly (the test runs as
// root; pkexec's part is deb.package's). A helper that ended while the list
// stood is started again and finds the stick the user confirmed; a failure's
// reason reaches the window's box and the job log the window writes.
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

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

class WindowHelperTest : public QObject {
  Q_OBJECT

 private slots:
  void makesAfterTheIdleHelperEnded() {
    TempDir dir;
    PrivateTempDir tmp(dir.file("tmp"));
    maketest::DataHome data(dir.file("data"));
    const std::string img = dir.file("stick.img");
    QVERIFY(maketest::makeShopStick(img, 2 * kGiB));
    HelperWindow w(img);
    QCOMPARE(w.combo->count(), 1);
    QVERIFY2(w.combo->itemText(0).contains(QStringLiteral("STICK (2.00GB)")), qPrintable(w.combo->itemText(0)));
    // The helper ends after its idle time; the list on show is now an
    // earlier helper's.
    QTRY_VERIFY_WITH_TIMEOUT(!w.client.running(), 15000);
    QVERIFY(!w.client.listIsFromTheRunningHelper());

    const BoxAnswerer::Box done = w.make();
    QCOMPARE(done.text, QStringLiteral("制作完成"));
    QCOMPARE(maketest::readTable(img).size(), size_t(2));
    // The log is this process's, made from the helper's reports.
    const std::string log = maketest::readText(lastJobLogPath());
    QVERIFY2(log.find("by the engine helper") != std::string::npos, log.c_str());
    QVERIFY2(log.find("100%  完成") != std::string::npos, log.c_str());
    QVERIFY2(log.find("ended without failure") != std::string::npos, log.c_str());
  }

  void aFailureInTheHelperShowsItsReason() {
    TempDir dir;
    PrivateTempDir tmp(dir.file("tmp"));
    maketest::DataHome data(dir.file("data"));
    const std::string img = dir.file("stick.img");
    QVERIFY(maketest::makeShopStick(img, 2 * kGiB));
    // The helper inherits this PATH: its 7-Zip fails.
    const std::string fakes = dir.file("fakes");
    QCOMPARE(mkdir(fakes.c_str(), 0700), 0);
    std::ofstream(fakes + "/7z") << "#!/bin/sh\necho 'ERROR: Can not open the file as archive' >&2\nexit 2\n";
    QCOMPARE(chmod((fakes + "/7z").c_str(), 0755), 0);
    const std::string savedPath = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (fakes + ":" + savedPath).c_str(), 1);
    BoxAnswerer::Box failed;
    {
      HelperWindow w(img);
      failed = w.make();
    }
    setenv("PATH", savedPath.c_str(), 1);
    QVERIFY2(failed.text.startsWith(QStringLiteral("制作失败：")), qPrintable(failed.text));
    for (const QString& part : {QStringLiteral("结果代码 8"), QString::fromStdString(fakes + "/7z"),
                                QStringLiteral("ERROR: Can not open the file as archive")})
      QVERIFY2(failed.detailedText.contains(part), qPrintable(part + " not in\n" + failed.detailedText));
    const std::string log = maketest::readText(lastJobLogPath());
    QVERIFY2(log.find("ERROR: Can not open the file as archive") != std::string::npos, log.c_str());
  }
};

QTEST_MAIN(WindowHelperTest)
#include "test_window_helper.moc"
