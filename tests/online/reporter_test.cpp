// QXState against the reference service: the wire form of every report and
// the reading of the update reply.
#include <QtTest>

#include "online/qxstate.h"
#include "online_test_bed.h"
#include "ref_service.h"

namespace {
const QString kUpdatePath = "/soft/uboot/v1/update/";
}

// The request counts in these tests hold only if the service's record is empty when each test or
// data row begins.
class ReporterTest : public OnlineTest {
  Q_OBJECT

 private slots:
  // Seven calls must give seven requests: the repeated install is sent twice, not merged, and an
  // empty id still sends its report with "sys=" left blank.
  void reports() {
    QXState state;
    const QString mac = expectedMacFromSysfs();
    QCOMPARE(state.macAddress(), mac);
    const QString common = "mac=" + mac + "&utm_source=1&ver=20190127";

    state.sendInstall();
    state.sendInstall();
    state.sendUserInfo();
    state.sendMakeResult(true);
    state.sendMakeResult(false);
    // The id holds characters that would break a query: the space becomes %20, "&" %26, "=" %3D,
    // and the ü its two UTF-8 bytes %C3%BC.
    state.sendSysDown(QString::fromUtf8("w 22&x=\xc3\xbc"));
    state.sendSysDown(QString());  // an id that was not text in the reply
    QVERIFY(service->waitFor([](const QJsonArray& r) { return r.size() == 7; }));

    QStringList seen;
    for (const QJsonValue& r : service->requests()) {
      QCOMPARE(r.toObject().value("method").toString(), QStringLiteral("GET"));
      seen << requestPath(r) + "?" + requestQuery(r);
    }
    // The reports may arrive in another order than they were sent, so both lists are sorted before
    // comparing; duplicates stay and still count.
    seen.sort();
    QStringList expected{
        "/api/soft/uboot/v1/install/?" + common,
        "/api/soft/uboot/v1/install/?" + common,
        "/api/soft/uboot/v1/userinfo/?" + common,
        "/api/soft/uboot/v1/umake/?" + common + "&status=success",
        "/api/soft/uboot/v1/umake/?" + common + "&status=failed",
        "/api/soft/uboot/v1/sysdown/?" + common + "&sys=w%2022%26x%3D%C3%BC",
        "/api/soft/uboot/v1/sysdown/?" + common + "&sys=",
    };
    expected.sort();
    QCOMPARE(seen, expected);
  }

  // Only a JSON true offers an update. The number 1 is refused although its row carries the same
  // name and address as the accepted one.
  void updateReply_data() {
    QTest::addColumn<QByteArray>("body");  // empty: the service fails the request
    QTest::addColumn<bool>("offered");
    QTest::newRow("status true") << QByteArray("{\"status\":true,\"vername\":\"1.0.2\",\"url\":\"http://x/new\"}") << true;
    QTest::newRow("status as the number 1")
        << QByteArray("{\"status\":1,\"vername\":\"1.0.2\",\"url\":\"http://x/new\"}") << false;
    QTest::newRow("status false") << QByteArray("{\"status\":false,\"vername\":\"1.0.2\"}") << false;
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << false;
    QTest::newRow("service fails") << QByteArray() << false;
  }
  void updateReply() {
    QFETCH(QByteArray, body);
    QFETCH(bool, offered);
    // An empty body selects the failure rule, because answer() would set up a reply with empty
    // text, not a status of 500.
    if (body.isEmpty())
      QVERIFY(service->control({{"path", kUpdatePath}, {"mode", "fail"}, {"status", 500}}));
    else
      QVERIFY(service->answer(kUpdatePath, body));

    QXState state;
    state.checkUpdate();
    // A recorded request shows only that the service was asked, not that the reply has been read.
    QVERIFY(service->waitFor([](const QJsonArray& r) { return r.size() == 1; }));
    const QJsonArray requests = service->requests();
    QCOMPARE(requestPath(requests.at(0)), kUpdatePath);
    QCOMPARE(requestQuery(requests.at(0)), QStringLiteral("ver=20190127"));  // no MAC

    QString name, url;
    // The reply is read asynchronously; give it time to land either way.
    (void)QTest::qWaitFor([&] { return state.getUpdate(&name, &url); }, offered ? 5000 : 1000);
    // This call decides the row. Where nothing is offered, the wait above runs its full second, so
    // a wrongly accepted reply has time to show up.
    QCOMPARE(state.getUpdate(&name, &url), offered);
    if (offered) {
      QCOMPARE(name, QStringLiteral("1.0.2"));
      QCOMPARE(url, QStringLiteral("http://x/new"));
    }
  }

  // The window-less uninstall mode runs the event loop until the reply.
  void uninstallEndsTheLoop() {
    QXState state;
    state.sendUninstall();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(QCoreApplication::exec(), 0);
    // Ending sooner than the limit shows that the reply stopped the loop and not the timeout.
    QVERIFY(clock.elapsed() < QXState::kUninstallWaitMs);
    const QJsonArray requests = service->requestsTo("/api/soft/uboot/v1/uninstall/");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requestQuery(requests.at(0)), "mac=" + expectedMacFromSysfs() + "&utm_source=1&ver=20190127");
  }

  void uninstallBoundWhenTheServiceHangs() {
    QVERIFY(service->control({{"path", "/api/soft/uboot/v1/uninstall/"}, {"mode", "hang"}}));
    // Shortens the wait so the test takes under a second or so; the setting is static and reaches
    // beyond this one object, hence the reset at the end.
    QXState::setUninstallWaitForTesting(800);
    QXState state;
    state.sendUninstall();
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(QCoreApplication::exec(), 0);
    // The clock starts only after sendUninstall() returns, so 700 leaves 100 ms of slack below the
    // 800 ms limit.
    QVERIFY(clock.elapsed() >= 700);
    QXState::setUninstallWaitForTesting(QXState::kUninstallWaitMs);
  }
};

QTEST_GUILESS_MAIN(ReporterTest)
#include "reporter_test.moc"
