// The bounds of the online parts against a hostile stand-in service: which
// addresses are fetched at all, how large a body may grow, how large a
// picture may declare itself, how long a request may take, and what the
// cache folder holds.
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>
#include <sys/stat.h>

#include "app/qzqvzere.h"
#include "online/bounded_image.h"
#include "online/cache_file.h"
#include "online/qlistitemos.h"
#include "online/qloadingdlg.h"
#include "online/qxhtmlbrowser.h"
#include "online/qxjcitem.h"
#include "online/service_request.h"
#include "online_window_test.h"
#include "ref_service.h"
#include "widget_helpers.h"

namespace {

const QString kSystemList = "/soft/uboot/v1/systemlist/";
const QString kCourses = "/soft/uboot/v1/jclist/";
const QString kIndex = "/soft/uboot/v1/index/";
const QString kFeedback = "/soft/uboot/v1/feedback/";

QByteArray listOf(const QJsonArray& list) {
  return QJsonDocument(QJsonObject{{"list", list}}).toJson(QJsonDocument::Compact);
}

// Catalogue entries and tips, one per icon address.
QByteArray catalogueWithIcons(const QStringList& icons) {
  QJsonArray list;
  for (const QString& icon : icons)
    list.append(QJsonObject{{"name", "Windows 10"}, {"info", ""}, {"id", "x"}, {"icon", icon},
                            {"time", ""}, {"url", ""}, {"size", ""}});
  return listOf(list);
}
QByteArray tipsWithIcons(const QStringList& icons) {
  QJsonArray list;
  for (const QString& icon : icons)
    list.append(QJsonObject{{"title", "提示"}, {"icon", icon}, {"url", ""}, {"type", 1}});
  return listOf(list);
}

// Resident memory of this process, from the kernel's own count.
qint64 residentBytes() {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
  return 0;
}

QStringList cacheEntries() {
  return QDir("cache").entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

int modeOf(const QString& path) {
  struct stat st {};
  return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// A real, complete PNG of 20000 by 20000 grey pixels, a few hundred KiB of
// deflated zero rows: decoded it would take 400 MB and more. Written by zlib
// in Python, independent of the image library under test.
QByteArray absurdPng() {
  QProcess python;
  const char* script =
      "import struct, sys, zlib\n"
      "w = h = 20000\n"
      "def chunk(kind, data):\n"
      "    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))\n"
      "z = zlib.compressobj(9)\n"
      "row = bytes(w + 1)\n"
      "idat = b''.join(z.compress(row) for _ in range(h)) + z.flush()\n"
      "sys.stdout.buffer.write(b'\\x89PNG\\r\\n\\x1a\\n'\n"
      "    + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 0, 0, 0, 0))\n"
      "    + chunk(b'IDAT', idat) + chunk(b'IEND', b''))\n";
  python.start("python3", {"-c", QString::fromLatin1(script)});
  python.waitForFinished(60000);
  return python.readAllStandardOutput();
}

}  // namespace

class BoundsTest : public OnlineWindowTest {
  Q_OBJECT

  QToolButton* tip(int n) { return child<QToolButton>(QString("btnTip%1").arg(n)); }

 private slots:
  void cleanup() {
    setRequestTimeoutForTesting(kRequestTimeoutMs);
    OnlineWindowTest::cleanup();
  }

  // Icon addresses of any other scheme are never fetched: a local file, a
  // resource of the program, inline data. Nothing reaches the cache.
  void onlyWebAddressesAreFetched() {
    QFile secret("secret.png");
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write(pngBytes(16, 16));
    secret.close();
    const QString file = QUrl::fromLocalFile(QFileInfo(secret).absoluteFilePath()).toString();
    const QStringList icons{file, "qrc:/QMorvask/Resources/image/logo.png", ":/QMorvask/Resources/image/logo.png",
                            "data:image/png;base64," + QString::fromLatin1(pngBytes(8, 8).toBase64()),
                            "ftp://127.0.0.1/icon.png", "/etc/hostname"};
    QVERIFY(service->answer(kSystemList, catalogueWithIcons(icons)));
    QVERIFY(service->answer(kIndex, tipsWithIcons(icons)));
    startWindow();
    const qint64 formIcon = tip(1)->icon().cacheKey();  // the large first tile has one from the form
    auto* list = child<QListWidget>("listOS");
    QVERIFY(QTest::qWaitFor([&] { return list->count() == icons.size() && tip(1)->text() == "提示"; }, 10000));
    QTest::qWait(500);
    QCOMPARE(cacheEntries(), QStringList());
    QCOMPARE(tip(1)->icon().cacheKey(), formIcon);
    for (int n = 2; n <= icons.size(); ++n) QVERIFY2(tip(n)->icon().isNull(), qPrintable(icons[n - 1]));

    // The page viewer: a page from elsewhere is not loaded, and a page's
    // pictures are only the ones it fetched, never a local file the text
    // browser would read by itself.
    QVERIFY(service->serve("/doc/p.html", ("<p>页</p><img src=\"" + file + "\"><img src=\"" +
                                           QFileInfo(secret).absoluteFilePath() + "\">").toUtf8(),
                           "text/html; charset=utf-8"));
    QTextBrowser browser;
    auto* viewer = new QXHtmlBrowser(&browser);
    viewer->load(file);
    QTest::qWait(200);
    QVERIFY(!viewer->loaded());
    viewer->load(service->base() + "/doc/p.html");
    QVERIFY(QTest::qWaitFor([&] { return browser.toPlainText().contains("页"); }, 10000));
    for (const QString& src : {file, QFileInfo(secret).absoluteFilePath()}) {
      const QImage picture = browser.document()->resource(QTextDocument::ImageResource, QUrl(src)).value<QImage>();
      QVERIFY2(picture.size() != QSize(16, 16) || picture.pixel(8, 8) != QColor(Qt::blue).rgb(), qPrintable(src));
    }
  }

  // A body that never ends is cut at the cap of its kind: memory stays
  // bounded and no cache file is left. The catalogue shows its failure panel.
  void endlessBodiesAreCut_data() {
    QTest::addColumn<QString>("what");
    QTest::newRow("catalogue icon") << "row";
    QTest::newRow("tip icon") << "tip";
    QTest::newRow("system list") << "list";
    QTest::newRow("page") << "page";
  }
  void endlessBodiesAreCut() {
    QFETCH(QString, what);
    const QString icon = service->base() + "/icons/endless.png";
    QVERIFY(service->control({{"path", "/icons/endless.png"}, {"mode", "endless"},
                              {"body_b64", QString::fromLatin1(pngBytes(4, 4).left(33).toBase64())}}));
    if (what == "row") QVERIFY(service->answer(kSystemList, catalogueWithIcons({icon})));
    if (what == "tip") QVERIFY(service->answer(kIndex, tipsWithIcons({icon})));
    if (what == "list") QVERIFY(service->control({{"path", kSystemList}, {"mode", "endless"}, {"body", "{\"list\":["}}));
    if (what == "page") QVERIFY(service->control({{"path", "/doc/endless.html"}, {"mode", "endless"}, {"body", "<p>"}}));
    QDir().mkdir("cache");
    QDir().mkdir("res");
    QFile error("res/error.html");
    QVERIFY(error.open(QIODevice::WriteOnly));
    error.write("<p>错误页</p>");
    error.close();

    const qint64 before = residentBytes();
    QTextBrowser browser;
    QXHtmlBrowser* viewer = nullptr;
    if (what == "page") {
      viewer = new QXHtmlBrowser(&browser);
      viewer->load(service->base() + "/doc/endless.html");
    } else {
      startWindow();
    }
    const QString path = what == "page" ? "/doc/endless.html" : what == "list" ? kSystemList : "/icons/endless.png";
    QVERIFY(service->waitFor([&](const QJsonArray& r) { return requestPaths(r).contains(path); }));

    // Cut: the failure shows, and the transfer file is gone.
    if (what == "list") {
      QVERIFY(QTest::qWaitFor([&] { return !child<QWidget>("hWidgetShowError")->isHidden(); }, 10000));
    } else if (what == "page") {
      QVERIFY(QTest::qWaitFor([&] { return browser.toPlainText().contains("错误页"); }, 10000));
    } else {
      // The transfer file goes when the body is cut, and no icon file follows.
      QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(cachePathFor(icon) + kTransferSuffix); }, 10000));
      QTest::qWait(500);
      QVERIFY(!QFile::exists(cachePathFor(icon) + kTransferSuffix));
      QVERIFY(!QFile::exists(cachePathFor(icon)));
    }
    if (what == "page") QCOMPARE(cacheEntries(), QStringList());
    const qint64 grown = residentBytes() - before;
    QVERIFY2(grown < 64LL * 1024 * 1024, qPrintable(QString("grew by %1 bytes").arg(grown)));
  }

  // A picture declaring 20000 by 20000 pixels is refused from its header:
  // the icon stays empty and memory does not grow by the pixels.
  void absurdPictureSizesAreNotDecoded() {
    const QByteArray absurd = absurdPng();
    QVERIFY(absurd.size() > 1000 && absurd.size() < replyCap(ReplyKind::Icon));
    QVERIFY(!imageSizeAcceptable(absurd));
    QVERIFY(imageSizeAcceptable(pngBytes(48, 48)));
    QVERIFY(!imageSizeAcceptable("not a picture"));

    QVERIFY(service->serve("/icons/absurd.png", absurd, "image/png"));
    // One address each, so that every owner fetches and shows it itself.
    const QString icon = service->base() + "/icons/absurd.png";
    const QStringList icons{icon + "?row", icon + "?tip1", icon + "?tip2"};
    QVERIFY(service->answer(kSystemList, catalogueWithIcons({icons[0]})));
    QVERIFY(service->answer(kIndex, tipsWithIcons({icons[1], icons[2]})));
    const qint64 before = residentBytes();
    startWindow();
    auto* list = child<QListWidget>("listOS");
    QVERIFY(QTest::qWaitFor([&] { return list->count() == 1 && tip(1)->text() == "提示"; }, 10000));
    for (const QString& address : icons)
      QVERIFY(QTest::qWaitFor([&] { return QFile::exists(cachePathFor(address)); }, 10000));
    QTest::qWait(500);
    QVERIFY(tip(1)->icon().isNull() && tip(2)->icon().isNull());
    auto* row = static_cast<QListItemOS*>(list->itemWidget(list->item(0)));
    QCOMPARE(row->iconPath(), cachePathFor(icons[0]));
    QVERIFY(row->findChild<QLabel*>("labelIcon")->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(readBoundedImage(cachePathFor(icons[0])).isNull());
    const qint64 grown = residentBytes() - before;
    QVERIFY2(grown < 100LL * 1024 * 1024, qPrintable(QString("grew by %1 bytes").arg(grown)));
  }

  // The cache folder is the user's alone, also one an older build left open,
  // and it stays within its budget, dropping the oldest files first.
  void cacheIsPrivateAndBounded() {
    QVERIFY(QDir().mkdir("cache"));
    QVERIFY(QFile::setPermissions("cache", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup));
    ensureCacheDirectory();
    QCOMPARE(modeOf("cache"), 0700);

    const QByteArray chunk(8 * 1024 * 1024, 'c');
    const int files = int(kCacheBudgetBytes / chunk.size()) + 3;
    for (int i = 0; i < files; ++i) {
      QVERIFY(writeCacheFile(cachePathFor(QString::number(i)), chunk, QIODevice::Truncate));
      QFile written(cachePathFor(QString::number(i)));  // older the earlier written
      QVERIFY(written.open(QIODevice::ReadWrite));
      QVERIFY(written.setFileTime(QDateTime::currentDateTime().addSecs(i - files), QFileDevice::FileModificationTime));
    }
    qint64 total = 0;
    for (const QString& name : cacheEntries()) {
      total += QFileInfo("cache/" + name).size();
      QCOMPARE(modeOf("cache/" + name), 0600);
    }
    QVERIFY(total <= kCacheBudgetBytes);
    QVERIFY(!QFile::exists(cachePathFor("0")));                        // oldest dropped
    QVERIFY(QFile::exists(cachePathFor(QString::number(files - 1))));  // newest kept

    for (int i = 0; i < kCacheMaxFiles + 10; ++i)
      writeCacheFile(cachePathFor("small" + QString::number(i)), "x", QIODevice::Truncate);
    QVERIFY(cacheEntries().size() <= kCacheMaxFiles);

    // The folder may belong to another user than the program's: a link at a
    // file's place is not written through, and what is not a cache file stays.
    QFile victim("victim.txt");
    QVERIFY(victim.open(QIODevice::WriteOnly) && victim.write("mine") == 4);
    victim.close();
    QVERIFY(QFile::link(QFileInfo(victim).absoluteFilePath(), cachePathFor("linked")));
    QVERIFY(!writeCacheFile(cachePathFor("linked"), "overwritten", QIODevice::Truncate));
    QVERIFY(victim.open(QIODevice::ReadOnly));
    QCOMPARE(victim.readAll(), QByteArray("mine"));
    victim.close();
    QFile foreign("cache/notes.txt");
    QVERIFY(foreign.open(QIODevice::WriteOnly));
    foreign.close();
    for (int i = 0; i < kCacheMaxFiles + 10; ++i)
      writeCacheFile(cachePathFor("again" + QString::number(i)), "x", QIODevice::Truncate);
    QVERIFY(QFile::exists("cache/notes.txt"));

    // The page viewer does not make the folder; without it nothing is cached.
    QVERIFY(QDir("cache").removeRecursively());
    QVERIFY(!writeCacheFile(cachePathFor("x"), "x", QIODevice::Truncate));
    QVERIFY(!QDir("cache").exists());
  }

  // A service that takes the connection and never answers: after the
  // time-out every page shows what it shows offline, the feedback overlay
  // is gone with its failure message, and a help page shows the error page.
  void silentServiceTimesOut() {
    setRequestTimeoutForTesting(1500);
    for (const QString& path : {kSystemList, kCourses, kIndex, kFeedback, QString("/doc/silent.html")})
      QVERIFY(service->control({{"path", path}, {"mode", "hang"}}));
    QDir().mkdir("res");
    QFile course("res/course.json"), index("res/index.json"), error("res/error.html");
    QVERIFY(course.open(QIODevice::WriteOnly) && index.open(QIODevice::WriteOnly) && error.open(QIODevice::WriteOnly));
    course.write("{\"list\":[{\"title\":\"离线教程\",\"description\":\"d\",\"url\":\"http://x/a\"}]}");
    index.write("{\"list\":[{\"title\":\"离线提示\",\"icon\":\"\",\"url\":\"\",\"type\":1}]}");
    error.write("<p>无法打开页面</p>");
    course.close();
    index.close();
    error.close();

    BoxAnswerer answerer;
    startWindow();
    child<QToolButton>("btnPage4")->click();
    child<QLineEdit>("editTitle")->setText("问题");
    child<QPushButton>("btnSubmit")->click();
    QVERIFY(currentLoading() != nullptr);
    QTextBrowser browser;
    auto* viewer = new QXHtmlBrowser(&browser);
    viewer->load(service->base() + "/doc/silent.html");

    QElapsedTimer clock;
    clock.start();
    QVERIFY(service->waitFor([](const QJsonArray& r) { return requestPaths(r).contains(kFeedback); }));
    QTest::qWait(500);
    QCOMPARE(tip(1)->text(), QStringLiteral("加载中..."));  // still waiting
    QVERIFY(currentLoading() != nullptr);

    QVERIFY(QTest::qWaitFor([&] { return currentLoading() == nullptr; }, 10000));
    QVERIFY(QTest::qWaitFor([&] { return tip(1)->text() == QStringLiteral("离线提示"); }, 5000));
    QCOMPARE(tip(2)->text(), QString());
    QVERIFY(QTest::qWaitFor([&] { return !child<QWidget>("hWidgetShowError")->isHidden(); }, 5000));
    QVERIFY(child<QListWidget>("listOS")->isHidden());
    QCOMPARE(window->findChildren<QXJcItem*>().size(), 1);
    QVERIFY(QTest::qWaitFor([&] { return answerer.seen.size() == 1; }, 5000));
    QCOMPARE(answerer.seen, QStringList{QStringLiteral("错误|反馈提交失败")});
    QVERIFY(QTest::qWaitFor([&] { return browser.toPlainText().contains("无法打开页面"); }, 5000));
    QVERIFY(clock.elapsed() < 10000);
  }
};

QTEST_MAIN(BoundsTest)
#include "bounds_test.moc"
