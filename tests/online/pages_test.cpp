// The in-program page viewer against the reference service: img tags found
// and rewritten, pictures fetched one at a time, the disk cache, the error
// page and links.
#include <QCryptographicHash>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

#include "online/cache_file.h"
#include "online/qxhtmlbrowser.h"
#include "online_test_bed.h"
#include "ref_service.h"
#include "widget_helpers.h"

namespace {

const QString kHtml = QStringLiteral("text/html; charset=utf-8");

// The name a picture's bytes are handed to the document under.
QString resourceName(const QString& src, const QString& suffix) {
  return "images://" +
         QString::fromLatin1(QCryptographicHash::hash(src.toUtf8(), QCryptographicHash::Md5).toHex()) + suffix;
}

QStringList pathsOf(const QJsonArray& requests) { return requestPaths(requests); }

}  // namespace

class PagesTest : public OnlineTest {
  Q_OBJECT

  QTextBrowser* browser = nullptr;

  QString at(const QString& path) const { return service->base() + path; }

  // A viewer on a fresh browser, as the help dialog makes it.
  QXHtmlBrowser* newViewer() {
    delete browser;
    browser = new QTextBrowser;
    browser->setHtml("<p>before</p>");
    return new QXHtmlBrowser(browser);
  }

  bool showPage(QXHtmlBrowser* viewer, const QString& url) {
    viewer->load(url);
    return QTest::qWaitFor([&] { return viewer->loaded(); }, 10000);
  }

  QString shownHtml() const { return browser->document()->toHtml(); }

  bool hasPicture(const QString& name) const {
    return !browser->document()->resource(QTextDocument::ImageResource, QUrl(name)).isNull() &&
           shownHtml().contains(name);
  }

 private slots:
  void init() {
    OnlineTest::init();
    QDir().mkdir("cache");  // the viewer uses the cache but never creates it
  }
  void cleanup() {
    delete browser;
    browser = nullptr;
    OnlineTest::cleanup();
  }

  void resolveUrl_data() {
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("reference");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no port") << "http://host/doc/page.html" << "pic/a.PNG" << "http://host/doc/pic/a.PNG";
    QTest::newRow("port 8080 kept") << "http://host:8080/doc/page.html" << "pic/a.PNG"
                                    << "http://host:8080/doc/pic/a.PNG";
    QTest::newRow("port 80 dropped") << "http://host:80/doc/page.html" << "pic/a.PNG" << "http://host/doc/pic/a.PNG";
    QTest::newRow("dot-dot kept as written") << "http://host/doc/page.html" << "../other.html"
                                             << "http://host/doc/../other.html";
    QTest::newRow("page query dropped, reference query kept")
        << "http://host/doc/page.html?x=1#top" << "b.html?y=2" << "http://host/doc/b.html?y=2";
    QTest::newRow("double slashes collapsed") << "http://host/doc/" << "/img//a.png" << "http://host/doc/img/a.png";
    QTest::newRow("page at the root") << "http://host" << "a.png" << "http://host/a.png";
  }
  void resolveUrl() {
    QFETCH(QString, page);
    QFETCH(QString, reference);
    QFETCH(QString, expected);
    QCOMPARE(QXHtmlBrowser::resolveUrl(QUrl(page), reference), expected);
  }

  void pageWithoutPicturesShowsAtOnce() {
    QVERIFY(service->serve("/doc/plain.html", "<p>只有文字</p>", kHtml));
    QXHtmlBrowser* viewer = newViewer();
    QVERIFY(showPage(viewer, at("/doc/plain.html")));
    QCOMPARE(browser->toPlainText(), QStringLiteral("只有文字"));
    QCOMPARE(pathsOf(service->requests()), QStringList{"/doc/plain.html"});
    QVERIFY(browser->isReadOnly());
    QCOMPARE(browser->contextMenuPolicy(), Qt::NoContextMenu);
  }

  // Relative, upper-case suffix and absolute sources; two identical tags are
  // both rewritten by the first transfer and the second comes from the cache.
  void picturesRewrittenAndCached() {
    const QString absolute = at("/shared/logo.gif");
    const QString page = QString(
                             "<p>a</p><IMG width=\"10\" src=\"pic/a.PNG\"><p>b</p><img src=\"pic/a.PNG\" width=\"10\">"
                             "<img alt=\"x\" src = \"%1\">")
                             .arg(absolute);
    QVERIFY(service->serve("/doc/page.html", page.toUtf8(), kHtml));
    QVERIFY(service->serve("/doc/pic/a.PNG", pngBytes(20, 10)));
    QVERIFY(service->serve("/shared/logo.gif", pngBytes(8, 8, Qt::red)));

    QXHtmlBrowser* viewer = newViewer();
    QVERIFY(showPage(viewer, at("/doc/page.html")));
    QCOMPARE(pathsOf(service->requests()), (QStringList{"/doc/page.html", "/doc/pic/a.PNG", "/shared/logo.gif"}));
    const QString relName = resourceName("pic/a.PNG", ".png");
    QVERIFY2(hasPicture(relName), qPrintable(shownHtml()));
    QCOMPARE(shownHtml().count(relName), 2);
    QVERIFY(!shownHtml().contains("pic/a.PNG"));
    // An http:// source keeps the suffix recognised last.
    QVERIFY2(hasPicture(resourceName(absolute, ".png")), qPrintable(shownHtml()));
    for (const QString& url : {at("/doc/page.html"), at("/doc/pic/a.PNG"), absolute})
      QVERIFY2(QFile::exists(cachePathFor(url)), qPrintable(url));

    // A second visit, by a new viewer as the next dialog makes it: no request.
    QVERIFY(service->reset());
    const QString first = shownHtml();
    viewer = newViewer();
    viewer->load(at("/doc/page.html"));
    QVERIFY(viewer->loaded());  // from the cache, within the call
    QCOMPARE(shownHtml(), first);
    QTest::qWait(200);
    QCOMPARE(service->requests().size(), 0);
  }

  // Sources that are no picture to fetch keep their tag and do not shift the
  // pairing of tags and sources; the third of five failing keeps its tag.
  void skippedAndFailedPictures() {
    const QStringList srcs{"p1.png", "icon.svg", "data:image/png;base64,iVBORw0KGgo=", "p2.jpg", "gone.png",
                           "file://c/p.png", "p3.jpeg", "p4.png"};
    QString page;
    for (const QString& s : srcs) page += QString("<img src=\"%1\">").arg(s);
    QVERIFY(service->serve("/doc/mix.html", page.toUtf8(), kHtml));
    for (const QString& s : {"p1.png", "p2.jpg", "p3.jpeg", "p4.png"})
      QVERIFY(service->serve("/doc/" + s, pngBytes(4, 4)));
    QVERIFY(service->control({{"path", "/doc/gone.png"}, {"mode", "fail"}, {"status", 404}}));

    QXHtmlBrowser* viewer = newViewer();
    QVERIFY(showPage(viewer, at("/doc/mix.html")));
    QCOMPARE(pathsOf(service->requests()), (QStringList{"/doc/mix.html", "/doc/p1.png", "/doc/p2.jpg",
                                                         "/doc/gone.png", "/doc/p3.jpeg", "/doc/p4.png"}));
    QVERIFY(hasPicture(resourceName("p1.png", ".png")));
    QVERIFY(hasPicture(resourceName("p2.jpg", ".jpg")));
    QVERIFY(hasPicture(resourceName("p3.jpeg", ".jpeg")));
    QVERIFY(hasPicture(resourceName("p4.png", ".png")));
    const QString html = shownHtml();
    for (const QString& kept : {"icon.svg", "gone.png", "file://c/p.png", "data:image/png"})
      QVERIFY2(html.contains(kept), qPrintable(kept));
    QVERIFY(!QFile::exists(cachePathFor(at("/doc/gone.png"))));  // failures are not cached
  }

  // One transfer at a time: the next picture is asked for only after the
  // previous reply, even when that reply is slow.
  void picturesFetchedOneAtATime() {
    QVERIFY(service->serve("/doc/seq.html", "<img src=\"a.png\"><img src=\"b.png\">", kHtml));
    QVERIFY(service->control({{"path", "/doc/a.png"},
                              {"body_b64", QString::fromLatin1(pngBytes(2, 2).toBase64())},
                              {"delay_ms", 400}}));
    QVERIFY(service->serve("/doc/b.png", pngBytes(2, 2)));
    QXHtmlBrowser* viewer = newViewer();
    QVERIFY(showPage(viewer, at("/doc/seq.html")));
    const QJsonArray r = service->requests();
    QCOMPARE(pathsOf(r), (QStringList{"/doc/seq.html", "/doc/a.png", "/doc/b.png"}));
    const double gap = r[2].toObject()["time"].toDouble() - r[1].toObject()["time"].toDouble();
    QVERIFY2(gap >= 0.39, qPrintable(QString::number(gap)));
  }

  void linkLoadsRelativeToPage() {
    QVERIFY(service->serve("/doc/page.html", "<p>第一页</p><a href=\"../other.html\">下一页</a>", kHtml));
    QVERIFY(service->serve("/other.html", "<p>第二页</p>", kHtml));
    QXHtmlBrowser* viewer = newViewer();
    QVERIFY(showPage(viewer, at("/doc/page.html")));
    QVERIFY(!browser->openLinks());
    emit browser->anchorClicked(QUrl("../other.html"));
    QVERIFY2(QTest::qWaitFor([&] { return browser->toPlainText() == QStringLiteral("第二页"); }, 10000),
             qPrintable(pathsOf(service->requests()).join(' ') + " | " + browser->toPlainText()));
    // The viewer loads "/doc/../other.html"; the network library sends the
    // dot segments resolved, and the page is cached under the loaded address.
    QCOMPARE(pathsOf(service->requests()), (QStringList{"/doc/page.html", "/other.html"}));
    QVERIFY(QFile::exists(cachePathFor(at("/doc/../other.html"))));
  }

  void failedPageShowsErrorPage_data() {
    QTest::addColumn<bool>("errorPagePresent");
    QTest::newRow("res/error.html beside the program") << true;
    QTest::newRow("no error page") << false;
  }
  void failedPageShowsErrorPage() {
    QFETCH(bool, errorPagePresent);
    if (errorPagePresent) {
      QDir().mkdir("res");
      QFile page("res/error.html");
      QVERIFY(page.open(QIODevice::WriteOnly));
      page.write("<p>出错了</p><img src=\"sad.png\">");
      page.close();
      QVERIFY(service->serve("/doc/sad.png", pngBytes(3, 3)));
    }
    QVERIFY(service->control({{"path", "/doc/broken.html"}, {"mode", "fail"}, {"status", 500}}));
    QVERIFY(service->serve("/doc/empty.html", QByteArray(), kHtml));
    // Not a web address: nothing is read; it fails like an unreachable page.
    QVERIFY(service->serve("/doc/local.html", "<p>local</p>", kHtml));
    QFile local("local.html");
    QVERIFY(local.open(QIODevice::WriteOnly));
    local.write("<p>local file</p>");
    local.close();
    const QString localUrl = QUrl::fromLocalFile(QDir::current().absoluteFilePath("local.html")).toString();
    for (const QString path : {"/doc/broken.html", "/doc/empty.html", "/doc/local.html"}) {
      QXHtmlBrowser* viewer = newViewer();
      const bool isLocal = path == QLatin1String("/doc/local.html");
      viewer->load(isLocal ? localUrl : at(path));
      if (isLocal && !errorPagePresent) {
        QTest::qWait(300);
        QVERIFY(!viewer->loaded());
        QCOMPARE(browser->toPlainText(), QStringLiteral("before"));
        continue;
      }
      if (errorPagePresent) {
        QVERIFY(QTest::qWaitFor([&] { return viewer->loaded(); }, 10000));
        QVERIFY(browser->toPlainText().startsWith(QStringLiteral("出错了")));
        // Its pictures are fetched relative to the page that failed.
        if (!isLocal) QVERIFY(hasPicture(resourceName("sad.png", ".png")));
      } else {
        QVERIFY(service->waitFor([&](const QJsonArray& r) { return requestPaths(r).contains(path); }));
        QTest::qWait(300);
        QVERIFY(!viewer->loaded());
        QCOMPARE(browser->toPlainText(), QStringLiteral("before"));
      }
      QVERIFY(!QFile::exists(cachePathFor(at(path))));
    }
    QVERIFY(!service->requestsTo("/doc/local.html").size());
  }
};

QTEST_MAIN(PagesTest)
#include "pages_test.moc"
