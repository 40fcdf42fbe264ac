// Start-page tips and tutorial cards of the main window against the reference
// service: what the buttons show, and where a click leads (the help dialog
// with its page, the system browser, or nowhere).
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QTextBrowser>
#include <QToolButton>
#include <QtTest>

#include "app/qhelpview.h"
#include "app/qzqvzere.h"
#include "online/cache_file.h"
#include "online/qxhtmlbrowser.h"
#include "online/qxjcitem.h"
#include "online/qxstate.h"
#include "ref_service.h"
#include "online_window_test.h"
#include "widget_helpers.h"

namespace {

const QString kIndex = "/soft/uboot/v1/index/";
const QString kCourses = "/soft/uboot/v1/jclist/";

// What one help dialog showed while it was open.
struct HelpSeen {
  bool opened = false;
  QString firstText;
  QString pageText;
  QString title;
  QSize size;
  Qt::WindowFlags flags;
  QWidget* parent = nullptr;
  QElapsedTimer clock;
};

// Watches for the help dialog, keeps what it shows first and once the page
// is there, then closes it as the user would.
ModalWatcher* watchHelp(HelpSeen* seen, const QString& pageText) {
  return new ModalWatcher([seen, pageText](QWidget* w) {
    auto* view = qobject_cast<QHelpView*>(w);
    if (!view) return false;
    auto* browser = view->findChild<QTextBrowser*>("htmlBorwser");
    if (!seen->opened) {
      seen->opened = true;
      seen->firstText = browser->toPlainText();
      seen->title = view->windowTitle();
      seen->size = view->size();
      seen->flags = view->windowFlags();
      seen->parent = view->parentWidget();
      seen->clock.start();
    }
    const bool gaveUp = seen->clock.elapsed() > 10000;  // never leave a test stuck in exec()
    if (!browser->toPlainText().contains(pageText) && !gaveUp) return false;
    seen->pageText = browser->toPlainText();
    view->reject();
    return true;
  });
}

}  // namespace

class TipsTest : public OnlineWindowTest {
  Q_OBJECT

  QToolButton* tip(int n) { return child<QToolButton>(QString("btnTip%1").arg(n)); }

  QByteArray tipList(const QJsonArray& list) {
    return QJsonDocument(QJsonObject{{"list", list}}).toJson(QJsonDocument::Compact);
  }

 private slots:
  // Three entries fill tips 1 to 3 and blank the rest; titles of more than
  // nine characters break after the ninth, except on the large first tile.
  void fillFromThreeEntries() {
    const QString ten = QStringLiteral("一二三四五六七八九十");
    const QString nine = QStringLiteral("一二三四五六七八九");
    QVERIFY(service->answer(kIndex, tipList({QJsonObject{{"title", ten}, {"icon", ""}, {"url", ""}, {"type", 1}},
                                             QJsonObject{{"title", ten}, {"icon", ""}, {"url", ""}, {"type", 1}},
                                             QJsonObject{{"title", nine}, {"icon", ""}, {"url", ""}, {"type", 1}}})));
    UrlRecorder browser;
    startWindow();
    QVERIFY(QTest::qWaitFor([&] { return tip(1)->text() == ten; }, 10000));
    QCOMPARE(tip(2)->text(), nine + "\n" + QStringLiteral("十"));
    QCOMPARE(tip(3)->text(), nine);
    for (int n = 4; n <= 7; ++n) QCOMPARE(tip(n)->text(), QString());

    HelpSeen seen;
    std::unique_ptr<ModalWatcher> watcher(watchHelp(&seen, "never"));
    for (int n = 1; n <= 7; ++n) tip(n)->click();  // no targets: nothing opens
    QTest::qWait(100);
    QVERIFY(!seen.opened);
    QVERIFY(browser.urls.isEmpty());
  }

  void clickBeforeTheAnswerDoesNothing() {
    QVERIFY(service->control({{"path", kIndex}, {"mode", "hang"}}));
    UrlRecorder browser;
    HelpSeen seen;
    std::unique_ptr<ModalWatcher> watcher(watchHelp(&seen, "never"));
    startWindow();
    QVERIFY(service->waitFor([](const QJsonArray& r) { return requestPaths(r).contains(kIndex); }));
    for (int n = 1; n <= 7; ++n) {
      QCOMPARE(tip(n)->text(), QStringLiteral("加载中..."));
      tip(n)->click();
    }
    QTest::qWait(300);
    QVERIFY(!seen.opened);
    QVERIFY(browser.urls.isEmpty());
  }

  // "type" 1 opens the help dialog with "加载中..." first and then the page;
  // the text "1" and other numbers go to the system browser, and only web
  // links get there.
  void clickTargets() {
    QVERIFY(service->serve("/doc/tip.html", "<p>提示页面</p>", "text/html; charset=utf-8"));
    const QString page = service->base() + "/doc/tip.html";
    QVERIFY(service->answer(
        kIndex, tipList({QJsonObject{{"title", "页内"}, {"icon", ""}, {"url", page}, {"type", 1}},
                         QJsonObject{{"title", "文字1"}, {"icon", ""}, {"url", page + "?b"}, {"type", "1"}},
                         QJsonObject{{"title", "网站"}, {"icon", ""}, {"url", page + "?c"}, {"type", 2}},
                         QJsonObject{{"title", "本地"}, {"icon", ""}, {"url", "file:///etc/hostname"}, {"type", 0}}})));
    UrlRecorder browser;
    startWindow();
    QVERIFY(QTest::qWaitFor([&] { return tip(1)->text() == QStringLiteral("页内"); }, 10000));

    HelpSeen seen;
    std::unique_ptr<ModalWatcher> watcher(watchHelp(&seen, QStringLiteral("提示页面")));
    tip(1)->click();  // returns when the dialog has closed
    QVERIFY(watcher->done());
    QVERIFY(seen.firstText.contains(QStringLiteral("加载中...")));
    QCOMPARE(seen.pageText, QStringLiteral("提示页面"));
    QCOMPARE(seen.title, QStringLiteral("查看帮助"));
    QCOMPARE(seen.size, QSize(846, 615));
    // A title bar with the close button only (the toolkit adds the title and
    // menu hints that a close button implies), no context help.
    QCOMPARE(seen.flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(seen.flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(seen.flags & (Qt::WindowContextHelpButtonHint | Qt::WindowMinMaxButtonsHint)));
    QCOMPARE(seen.parent, window);
    QVERIFY(browser.urls.isEmpty());
    QCOMPARE(window->findChildren<QHelpView*>().size(), 0);  // gone with its viewer

    HelpSeen none;
    watcher.reset(watchHelp(&none, "never"));
    tip(2)->click();
    tip(3)->click();
    tip(4)->click();
    QTest::qWait(100);
    QVERIFY(!none.opened);
    QCOMPARE(browser.urls, (QList<QUrl>{QUrl(page + "?b"), QUrl(page + "?c")}));
  }

  // Icons are fetched into the cache ("_tmp" while the transfer runs); a
  // failed one leaves no file behind; the next start shows cached icons
  // without asking again and retries the failed one.
  void tipIcons() {
    const QString good = service->base() + "/icons/good.png";
    const QString bad = service->base() + "/icons/bad.png";
    QVERIFY(service->serve("/icons/good.png", pngBytes(48, 48)));
    QVERIFY(service->control({{"path", "/icons/bad.png"}, {"mode", "fail"}, {"status", 404}}));
    QVERIFY(service->answer(kIndex, tipList({QJsonObject{{"title", "甲"}, {"icon", good}, {"url", ""}, {"type", 1}},
                                             QJsonObject{{"title", "乙"}, {"icon", bad}, {"url", ""}, {"type", 1}}})));
    startWindow();
    QVERIFY(QTest::qWaitFor([&] { return !tip(1)->icon().isNull(); }, 10000));
    QVERIFY(service->waitFor([](const QJsonArray& r) { return requestPaths(r).contains("/icons/bad.png"); }));
    QVERIFY(QTest::qWaitFor([&] { return !QFile::exists(cachePathFor(bad) + kTransferSuffix); }, 5000));
    QVERIFY(QFile::exists(cachePathFor(good)));
    QVERIFY(!QFile::exists(cachePathFor(good) + kTransferSuffix));
    QVERIFY(!QFile::exists(cachePathFor(bad)));
    QVERIFY(tip(2)->icon().isNull());

    delete window;
    window = nullptr;
    QVERIFY(service->reset());
    QVERIFY(service->answer(kIndex, tipList({QJsonObject{{"title", "甲"}, {"icon", good}, {"url", ""}, {"type", 1}},
                                             QJsonObject{{"title", "乙"}, {"icon", bad}, {"url", ""}, {"type", 1}}})));
    startWindow();
    QVERIFY(QTest::qWaitFor([&] { return tip(1)->text() == QStringLiteral("甲"); }, 10000));
    QVERIFY(!tip(1)->icon().isNull());  // at once, from the cache
    QVERIFY(service->waitFor([](const QJsonArray& r) { return requestPaths(r).contains("/icons/bad.png"); }));
    QVERIFY(!requestPaths(service->requests()).contains("/icons/good.png"));
  }

  // Closing the dialog while its page is still in flight takes the viewer
  // with it; the late reply goes nowhere.
  void closeBeforeThePageArrives() {
    const QString page = service->base() + "/doc/slow.html";
    QVERIFY(service->control({{"path", "/doc/slow.html"}, {"mode", "hang"}}));
    QVERIFY(service->answer(kIndex, tipList({QJsonObject{{"title", "慢"}, {"icon", ""}, {"url", page}, {"type", 1}}})));
    startWindow();
    QVERIFY(QTest::qWaitFor([&] { return tip(1)->text() == QStringLiteral("慢"); }, 10000));
    QString shown;
    ModalWatcher watcher([&](QWidget* w) {
      auto* view = qobject_cast<QHelpView*>(w);
      if (!view || !view->pageViewer()) return false;
      if (!service->requestsTo("/doc/slow.html").size()) return false;
      shown = view->findChild<QTextBrowser*>("htmlBorwser")->toPlainText();
      view->reject();
      return true;
    });
    tip(1)->click();
    QVERIFY(watcher.done());
    QVERIFY(shown.contains(QStringLiteral("加载中...")));
    QTest::qWait(200);
    QCOMPARE(window->findChildren<QHelpView*>().size(), 0);
  }

  // Cards three to a row in order; "立即查看" opens the page in the help
  // dialog over the card.
  void tutorialCards() {
    QJsonArray list;
    for (int i = 0; i < 7; ++i)
      list.append(QJsonObject{{"title", QString("教程%1").arg(i)},
                              {"description", QString("说明%1").arg(i)},
                              {"url", service->base() + QString("/doc/jc%1.html").arg(i)}});
    QVERIFY(service->answer(kCourses, tipList(list)));
    QVERIFY(service->serve("/doc/jc6.html", "<p>第七个教程</p>", "text/html; charset=utf-8"));
    startWindow();
    auto* grid = window->findChild<QGridLayout*>("gridLayout");
    QVERIFY(QTest::qWaitFor([&] { return grid->count() == 7; }, 10000));
    for (int i = 0; i < 7; ++i) {
      int row, column, rowSpan, columnSpan;
      grid->getItemPosition(i, &row, &column, &rowSpan, &columnSpan);
      auto* card = qobject_cast<QXJcItem*>(grid->itemAt(i)->widget());
      QVERIFY(card);
      QCOMPARE(card->findChild<QLabel*>("labelTitle")->text(), QString("教程%1").arg(i));
      QCOMPARE(card->findChild<QLabel*>("labelInfo")->text(), QString("说明%1").arg(i));
      // At least 150 high, more where the fonts need it, and all alike.
      QVERIFY(card->minimumHeight() >= 150);
      QCOMPARE(card->minimumHeight(), qobject_cast<QWidget*>(grid->itemAt(0)->widget())->minimumHeight());
      QCOMPARE(row, i / 3);
      QCOMPARE(column, i % 3);
    }
    auto* last = qobject_cast<QXJcItem*>(grid->itemAt(6)->widget());
    HelpSeen seen;
    std::unique_ptr<ModalWatcher> watcher(watchHelp(&seen, QStringLiteral("第七个教程")));
    last->findChild<QPushButton*>("btnOpen")->click();
    QVERIFY(watcher->done());
    QCOMPARE(seen.pageText, QStringLiteral("第七个教程"));
    QCOMPARE(seen.parent, last);
  }
};

QTEST_MAIN(TipsTest)
#include "tips_test.moc"
