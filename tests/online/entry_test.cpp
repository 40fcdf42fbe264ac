// The program's start-up modes as a process against the reference service:
// what it asks for and in which order, and how the uninstall mode ends.
#include <QtTest>

#include "online_test_bed.h"
#include "ref_service.h"

namespace {

// The first four paths start with "/soft/" and the last three with "/api/". serviceCalls lets both
// groups through, and statisticsOffSendsNone tells the statistics requests by the "/api/" prefix
// alone, so a new path has to keep to this split.
const QString kUpdate = "/soft/uboot/v1/update/";
const QString kSystemList = "/soft/uboot/v1/systemlist/";
const QString kCourseList = "/soft/uboot/v1/jclist/";
const QString kIndex = "/soft/uboot/v1/index/";
const QString kStart = "/api/soft/uboot/v1/userinfo/";
const QString kInstall = "/api/soft/uboot/v1/install/";
const QString kUninstall = "/api/soft/uboot/v1/uninstall/";

// The program as a child process; stopped when the test ends, pass or fail.
class Program {
 public:
  // The copied args get the harness switches appended, so the test's own arguments come first. The
  // harness reads the port before it calls the entry code, which means that no request can go out
  // before the service addresses are set.
  Program(const RefService& service, QStringList args, const QString& workDir) {
    process.setWorkingDirectory(workDir);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    args << "--service-port" << QString::number(service.port()) << "--exit-with-stdin";
    process.start(QStringLiteral(VOSTREL_ONLINE_HARNESS), args);
  }
  ~Program() {
    // The uninstall runs have normally ended by themselves here, while a normal start is still
    // running. The wait after kill lets the child be gone before the QProcess member is destroyed.
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
      process.kill();
      process.waitForFinished(5000);
    }
  }
  QProcess process;
};

// The API and statistics requests, without icons and pages.
QStringList serviceCalls(const QJsonArray& requests) {
  QStringList out;
  // Order and duplicates are kept, so callers can compare the result with an exact sequence.
  for (const QString& p : requestPaths(requests))
    if (p.startsWith("/soft/") || p.startsWith("/api/")) out << p;
  return out;
}

}  // namespace

class EntryTest : public OnlineTest {
  Q_OBJECT

 private slots:
  void normalStartOrder_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("installs");
    QTest::newRow("no arguments") << QStringList{} << 0;
    QTest::newRow("/install twice") << QStringList{"/install", "/install"} << 2;
    // These near misses must count as no switch at all: no install report, no uninstall mode, just
    // the normal start.
    QTest::newRow("switches in other spellings") << QStringList{"/UNINSTALL", "-uninstall", "/install_x"} << 0;
  }
  void normalStartOrder() {
    QFETCH(QStringList, args);
    QFETCH(int, installs);
    Program program(*service, args, bed->workPath());
    QVERIFY(program.process.waitForStarted());
    // The start report is the last request expected, so once it is in the log the earlier ones are
    // there too and the whole list can be compared.
    QVERIFY(service->waitFor([](const QJsonArray& r) { return serviceCalls(r).contains(kStart); }, 30000));

    QStringList expected;
    for (int i = 0; i < installs; ++i) expected << kInstall;
    expected << kUpdate << kSystemList << kCourseList << kIndex << kStart;
    QCOMPARE(serviceCalls(service->requests()), expected);
    QCOMPARE(program.process.state(), QProcess::Running);  // the window is up

    const QString common = "mac=" + expectedMacFromSysfs() + "&utm_source=1&ver=20190127";
    QCOMPARE(requestQuery(service->requestsTo(kStart).at(0)), common);
    QCOMPARE(requestQuery(service->requestsTo(kUpdate).at(0)), QStringLiteral("ver=20190127"));
    for (const QJsonValue& r : service->requestsTo(kInstall)) QCOMPARE(requestQuery(r), common);
  }

  // Statistics off: the pages and lists load as before, and no statistics
  // request reaches the service, not even the uninstall report.
  void statisticsOffSendsNone() {
    {
      // The inner block ends this first process before the uninstall run starts below.
      Program program(*service, {"/install", "--statistics-off"}, bed->workPath());
      QVERIFY(program.process.waitForStarted());
      QVERIFY(service->waitFor([](const QJsonArray& r) { return serviceCalls(r).contains(kIndex); }, 30000));
      QTest::qWait(1500);  // where the start report would come
      QCOMPARE(serviceCalls(service->requests()), (QStringList{kUpdate, kSystemList, kCourseList, kIndex}));
    }
    Program program(*service, {"/uninstall_state", "--statistics-off"}, bed->workPath());
    QVERIFY(program.process.waitForFinished(20000));
    QCOMPARE(program.process.exitCode(), 0);
    // The log is not reset between the two runs, so this covers the requests of both.
    for (const QString& p : serviceCalls(service->requests())) QVERIFY2(!p.startsWith("/api/"), qPrintable(p));
  }

  void uninstallReportEndsTheProcess() {
    Program program(*service, {"/uninstall_state"}, bed->workPath());
    QVERIFY(program.process.waitForFinished(20000));
    QCOMPARE(program.process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process.exitCode(), 0);
    QCOMPARE(serviceCalls(service->requests()), QStringList{kUninstall});
  }

  void uninstallReportBoundWhenTheServiceHangs() {
    // The rule has to be in place before the program starts, or the report could be answered
    // normally.
    QVERIFY(service->control({{"path", kUninstall}, {"mode", "hang"}}));
    QElapsedTimer clock;
    clock.start();
    Program program(*service, {"/uninstall_state", "--uninstall-wait-ms", "1500"}, bed->workPath());
    QVERIFY(program.process.waitForFinished(20000));
    QCOMPARE(program.process.exitCode(), 0);
    // The clock also counts the process start-up, so only a lower bound is checked closely, with
    // 100 ms of slack under the 1500 ms wait. An exit without waiting for the reply would normally
    // fall below it.
    QVERIFY(clock.elapsed() >= 1400);
    QCOMPARE(serviceCalls(service->requests()), QStringList{kUninstall});
  }
};

QTEST_GUILESS_MAIN(EntryTest)
#include "entry_test.moc"
