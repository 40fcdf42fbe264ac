// The window wired as it is for a user (handDiskWorkToHelper), its disk work
// done by vostrel-engine-helper, started here directly (the test runs as
// root; pkexec's part is deb.package's). A helper that ended while the list
// stood is started again and finds the stick the user confirmed; a failure's
// reason reaches the window's box and the job log the window writes.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <fstream>

#include "app/engine_job.h"
#include "app/qzqvzere.h"
#include "maker/job_log.h"
#include "tests/make/make_test_support.h"
#include "window_test_support.h"

using namespace testsupport;
using maketest::kGiB;

namespace {

bool writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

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
    // The programs the helper ran, with their arguments and outcome, are in
    // it too: the log the user sends is the whole one.
    QVERIFY2(log.find("program: ") != std::string::npos && log.find("mkntfs") != std::string::npos &&
                 log.find("exit code 0") != std::string::npos,
             log.c_str());
    QVERIFY2(lastJobLogPath().compare(0, s.dir.file("data").size(), s.dir.file("data")) == 0, lastJobLogPath().c_str());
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

  // The rights program gives no rights, as pkexec does without a policy
  // authority, without an agent, with its dialog dismissed or the password
  // refused: the window says so, not "plug in a stick", and asks again when
  // a button is pressed; once given, the stick that waited is listed.
  void withoutRightsTheWindowSaysSo_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("pkexecSays");
    QTest::addColumn<QString>("windowSays");
    QTest::newRow("no authority") << 127
                                  << "Error getting authority: Error initializing authority: Could not connect: No such "
                                     "file or directory"
                                  << QStringLiteral("没有可用的 polkit 授权服务");
    QTest::newRow("no agent") << 127
                              << "Error creating textual authentication agent: Error opening current controlling "
                                 "terminal for the process (`/dev/tty'): No such device or address"
                              << QStringLiteral("没有 polkit 身份验证代理");
    QTest::newRow("dismissed") << 126 << "Error executing command as another user: Request dismissed"
                               << QStringLiteral("对话框已取消");
    QTest::newRow("refused") << 127 << "Error executing command as another user: Not authorized"
                             << QStringLiteral("密码不正确");
  }
  void withoutRightsTheWindowSaysSo() {
    QFETCH(int, status);
    QFETCH(QString, pkexecSays);
    QFETCH(QString, windowSays);
    Setting s;
    QVERIFY(s.ready);
    // Stands in for pkexec: refuses while the mode file says so, then
    // starts the helper.
    const std::string mode = s.dir.file("mode"), starts = s.dir.file("starts"), script = s.dir.file("rights.sh"),
                      says = s.dir.file("says");
    QVERIFY(writeFile(mode, "refuse"));
    QVERIFY(writeFile(says, pkexecSays.toStdString() + "\n"));
    QVERIFY(writeFile(script, "echo start >> '" + starts + "'\n"
                              "if [ \"$(cat '" + mode + "')\" = refuse ]; then\n"
                              "  cat '" + says + "' >&2\n"
                              "  exit " + std::to_string(status) + "\n"
                              "fi\n"
                              "exec " ENGINE_HELPER " \"$@\"\n"));
    const auto startCount = [&] {
      const std::string text = maketest::readText(starts);
      return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    EngineClient client{{"/bin/sh", script, "--idle-seconds", "30"}};
    HelperJob job{client, maketest::demoPackage()};
    QZQVZere window;
    window.setMakeResultReporter([](bool) {});
    window.show();
    QVERIFY(client.attachStick(s.img) < 0);
    handDiskWorkToHelper(window, client, job);
    auto* combo = window.findChild<QComboBox*>(QStringLiteral("comboBox"));
    auto* begin = window.findChild<QPushButton*>(QStringLiteral("btnBegin"));
    auto* hint = window.findChild<QLabel*>(QStringLiteral("label_3"));
    QCOMPARE(combo->count(), 1);
    QCOMPARE(combo->itemText(0), QStringLiteral("未取得管理员权限，点击“一键制作”重新询问"));
    QVERIFY2(hint->text().contains(windowSays), qPrintable(hint->text()));
    QCOMPARE(startCount(), 1);

    {
      BoxAnswerer boxes;
      boxes.queue(QMessageBox::Ok);
      begin->click();
      QTRY_COMPARE(boxes.seen().size(), 1);
      QCOMPARE(boxes.seen()[0].text, QStringLiteral("未取得管理员权限，无法使用U盘。"));
      QVERIFY2(boxes.seen()[0].informativeText.contains(windowSays), qPrintable(boxes.seen()[0].informativeText));
      QVERIFY(!boxes.seen()[0].informativeText.contains(QStringLiteral("请插入")));
      QCOMPARE(startCount(), 2);  // asked again
    }

    QVERIFY(writeFile(mode, "allow"));
    BoxAnswerer boxes;
    boxes.queue(QMessageBox::Cancel);  // the wipe warning, now for the stick that waited
    begin->click();
    QTRY_COMPARE(boxes.seen().size(), 1);
    QCOMPARE(boxes.seen()[0].title, QStringLiteral("警告"));
    QVERIFY2(combo->itemText(0).contains(QStringLiteral("STICK (2.00GB)")), qPrintable(combo->itemText(0)));
    QCOMPARE(startCount(), 3);
  }
};

QTEST_MAIN(WindowHelperTest)
#include "test_window_helper.moc"
