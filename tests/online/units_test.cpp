// The small rules the online parts rest on, each as a table.
#include <QtTest>

#include "online/cache_file.h"
#include "online/endpoints.h"
#include "online/mac_address.h"
#include "online/service_forms.h"
#include "online/service_settings.h"
#include "online/web_link.h"

// Lets QVariant hold the vector, which addColumn and QFETCH need for the interfaces column.
Q_DECLARE_METATYPE(QVector<InterfaceFacts>)

class UnitsTest : public QObject {
  Q_OBJECT

 private slots:
  // Rows differ by the three flags. eth, with the first two set and the third clear, qualifies; lo
  // fails on the third flag alone, and noCarrier on the second.
  void macText_data() {
    QTest::addColumn<QVector<InterfaceFacts>>("interfaces");
    QTest::addColumn<QString>("mac");
    const InterfaceFacts lo{true, true, true, "00:00:00:00:00:00"};
    const InterfaceFacts down{false, false, false, "aa:aa:aa:aa:aa:aa"};
    const InterfaceFacts noCarrier{true, false, false, "bb:bb:bb:bb:bb:bb"};
    const InterfaceFacts eth{true, true, false, "00:1a:2b:3c:4d:5e"};
    // Qualifies by its flags but has no address to give.
    const InterfaceFacts tun{true, true, false, ""};
    QTest::newRow("first qualifying, upper case, no separators")
        << QVector<InterfaceFacts>{lo, down, noCarrier, eth} << "001A2B3C4D5E";
    // The flags alone choose the interface: tun comes before eth, so the result is empty and the
    // search does not go on to eth's address.
    QTest::newRow("stops at a qualifying interface without address") << QVector<InterfaceFacts>{lo, tun, eth} << "";
    QTest::newRow("none qualifies") << QVector<InterfaceFacts>{lo, down, noCarrier} << "";
    QTest::newRow("no interfaces") << QVector<InterfaceFacts>{} << "";
  }
  void macText() {
    QFETCH(QVector<InterfaceFacts>, interfaces);
    QFETCH(QString, mac);
    QCOMPARE(macTextOf(interfaces), mac);
  }

  // Digests computed independently (Python hashlib over the Latin-1 bytes).
  void cacheFileName_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << "" << "d41d8cd98f00b204e9800998ecf8427e";
    QTest::newRow("icon") << "http://127.0.0.1:18080/icons/win7.png" << "c41820ba0c265ddf4381809894716cbe";
    // The bytes c3 a9 decode to é, which is the single byte e9 in Latin-1. Hashing the UTF-8 form
    // would give another name, so this row pins the encoding and with it the names of files
    // already cached.
    QTest::newRow("latin-1") << QString::fromUtf8("http://h/caf\xc3\xa9.png") << "6db6251b49c51a5d7cc079d266d343f6";
  }
  void cacheFileName() {
    QFETCH(QString, url);
    QFETCH(QString, name);
    // The leading :: reaches the free function; without it the name would mean this test slot.
    QCOMPARE(::cacheFileName(url), name);
    QCOMPARE(cachePathFor(url), "cache/" + name);
    // Stripping the suffix of a running transfer must give back exactly the final path.
    QCOMPARE(withoutTransferSuffix(cachePathFor(url) + "_tmp"), cachePathFor(url));
  }

  // Only http and https pass, in either letter case. The refused rows cover other schemes, a path
  // with no scheme at all, and empty text.
  void webLinks_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opened");
    QTest::newRow("http") << "http://127.0.0.1:18080/download/w10001.html" << true;
    QTest::newRow("https, upper-case scheme") << "HTTPS://example.org/x" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("bare path") << "/usr/bin/xterm" << false;
    QTest::newRow("other handler") << "mailto:a@b.c" << false;
    QTest::newRow("empty") << "" << false;
  }
  void webLinks() {
    QFETCH(QString, address);
    QFETCH(bool, opened);
    QCOMPARE(isWebLink(address), opened);
  }

  // The suffix after the last dot decides, so "a.b.png" is a png. The match is exact: "JPG" and
  // "jpeg" get no type, just like a name without a suffix.
  void uploadContentType_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::newRow("jpg") << "/home/u/a.jpg" << "image/jpeg";
    QTest::newRow("png") << "/home/u/a.b.png" << "image/png";
    QTest::newRow("bmp") << "a.bmp" << "image/bmp";
    QTest::newRow("gif") << "a.gif" << "image/gif";
    QTest::newRow("upper-case JPG sends none") << "/home/u/a.JPG" << "";
    QTest::newRow("jpeg sends none") << "a.jpeg" << "";
    QTest::newRow("no suffix") << "/home/u/picture" << "";
  }
  void uploadContentType() {
    QFETCH(QString, path);
    QFETCH(QString, type);
    QCOMPARE(::uploadContentType(path), type);
  }

  void statisticsUrls() {
    // Starts from the built-in settings so that the version and source in the expected addresses
    // keep their built-in values; only the two hosts change.
    ServiceSettings s = ServiceSettings::builtIn();
    QCOMPARE(s.clientVersion, QStringLiteral("20190127"));
    QCOMPARE(s.utmSource, QStringLiteral("1"));
    // Two different hosts make it visible if an address is built on the wrong base.
    s.statsBase = "http://stats.test";
    s.apiBase = "http://api.test";
    ServiceSettings::replaceForTesting(s);
    QCOMPARE(endpoints::statisticsUrl(endpoints::kStatsStart, "001A2B3C4D5E"),
             QStringLiteral("http://stats.test/api/soft/uboot/v1/userinfo/?mac=001A2B3C4D5E&utm_source=1&ver=20190127"));
    // Without a MAC the parameter stays in place with an empty value.
    QCOMPARE(endpoints::statisticsUrl(endpoints::kStatsStart, ""),
             QStringLiteral("http://stats.test/api/soft/uboot/v1/userinfo/?mac=&utm_source=1&ver=20190127"));
    QCOMPARE(endpoints::updateUrl(), QStringLiteral("http://api.test/soft/uboot/v1/update/?ver=20190127"));
    // The id is a query value: reserved characters cannot add parameters.
    const QString url = endpoints::statisticsUrl(endpoints::kStatsSysDown, "M",
                                                 endpoints::sysDownExtra(QString::fromUtf8("w 22&x=\xc3\xbc")));
    // Compares the encoded form, since turning %26 back into "&" on the way to a QUrl would split
    // the id into a second parameter.
    QCOMPARE(endpoints::serviceUrl(url).toEncoded(),
             QByteArray("http://stats.test/api/soft/uboot/v1/sysdown/?mac=M&utm_source=1&ver=20190127"
                        "&sys=w%2022%26x%3D%C3%BC"));
    // The settings are shared by the whole process, so the test hosts must not stay behind for
    // later tests.
    ServiceSettings::replaceForTesting(ServiceSettings::builtIn());
  }

  // The settings file read at start: its addresses become current; a file
  // with any fault is reported with its line and every built-in address stays.
  void settingsFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("api");    // apiBase afterwards
    QTest::addColumn<QString>("stats");  // statsBase afterwards
    QTest::addColumn<QString>("problem");  // in the report; empty: none
    const QString builtIn = ServiceSettings::builtIn().apiBase;
    const QString builtInStats = ServiceSettings::builtIn().statsBase;
    // Spaces around the equals sign and before the name are optional; lines starting with # and
    // blank lines are skipped.
    QTest::newRow("two set, comments and blanks")
        << QByteArray("# ours\n\napiBase = https://api.example.org\n  statsBase=http://10.0.0.2:8080\n")
        << "https://api.example.org" << "http://10.0.0.2:8080" << "";
    QTest::newRow("empty file") << QByteArray() << builtIn << builtInStats << "";
    // The first line is valid on its own, yet statsBase stays built-in: a fault anywhere discards
    // the whole file, not just its own line.
    QTest::newRow("another scheme") << QByteArray("statsBase = http://ok.test\napiBase = ftp://api.test\n")
                                    << builtIn << builtInStats << "line 2: apiBase";
    QTest::newRow("a path") << QByteArray("apiBase = http://api.test/soft\n") << builtIn << builtInStats
                            << "line 1: apiBase";
    QTest::newRow("a trailing slash") << QByteArray("apiBase = http://api.test/\n") << builtIn << builtInStats
                                      << "line 1";
    QTest::newRow("a user in it") << QByteArray("apiBase = http://me:pw@api.test\n") << builtIn << builtInStats
                                  << "line 1";
    QTest::newRow("unknown name") << QByteArray("apiBase = http://a.test\nproxy = http://p.test\n") << builtIn
                                  << builtInStats << "line 2: unknown name \"proxy\"";
    // Neither value wins: the first address is dropped along with the second.
    QTest::newRow("set twice") << QByteArray("apiBase = http://a.test\napiBase = http://b.test\n") << builtIn
                               << builtInStats << "line 2: apiBase is set twice";
    QTest::newRow("no equals sign") << QByteArray("apiBase http://a.test\n") << builtIn << builtInStats
                                    << "line 1";
    // 70 * 1024 is 71680 bytes of "#", a single comment line that could set nothing, so size is
    // the only ground for refusing it.
    QTest::newRow("too large") << QByteArray(70 * 1024, '#') << builtIn << builtInStats << "larger than";
    // The switch and an address can stand in one file, and turning statistics off leaves statsBase
    // as it was.
    QTest::newRow("statistics off") << QByteArray("statistics = off\napiBase = http://a.test\n")
                                    << QStringLiteral("http://a.test") << builtInStats << "";
    // Only the words on and off are accepted; after "no" the statistics stay on, as settingsFile()
    // checks.
    QTest::newRow("statistics neither on nor off") << QByteArray("statistics = no\n") << builtIn << builtInStats
                                                   << "line 1: statistics";
  }
  void settingsFile() {
    QFETCH(QByteArray, text);
    QFETCH(QString, api);
    QFETCH(QString, stats);
    QFETCH(QString, problem);
    QTemporaryDir dir;
    const QString path = dir.filePath("service.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
    // Closing flushes the text to disk before useFile() opens the same path.
    file.close();
    const QString said = ServiceSettings::useFile(path);
    if (problem.isEmpty())
      QVERIFY2(said.isEmpty(), qPrintable(said));
    else
      QVERIFY2(said.startsWith(path) && said.contains(problem), qPrintable(said));
    QCOMPARE(ServiceSettings::current().apiBase, api);
    QCOMPARE(ServiceSettings::current().statsBase, stats);
    // The version is no setting of the file, so it must match the built-in one in every row.
    QCOMPARE(ServiceSettings::current().clientVersion, ServiceSettings::builtIn().clientVersion);
    // The expected value is taken from the row's own text, so a row that turns statistics off has
    // to be spelled exactly "statistics = off", with single spaces.
    QCOMPARE(ServiceSettings::current().statistics, !text.contains("statistics = off"));
    // No file at all: the built-in addresses, nothing to report.
    QVERIFY(ServiceSettings::useFile(dir.filePath("none.conf")).isEmpty());
    // After a row that set its own apiBase, this shows that a missing file brings the built-in
    // address back and does not keep the last one.
    QCOMPARE(ServiceSettings::current().apiBase, ServiceSettings::builtIn().apiBase);
  }
};

QTEST_GUILESS_MAIN(UnitsTest)
#include "units_test.moc"
