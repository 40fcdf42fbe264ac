// The main window's online pages against the reference service: the image
// catalogue, its failure panel, the fallback files, the update prompt and the
// reports the window sends.
#include <QDesktopServices>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QtTest>

#include "app/make_job.h"
#include "app/qzqvzere.h"
#include "online/cache_file.h"
#include "online/qlistitemos.h"
#include "online/qxjcitem.h"
#include "online/qxstate.h"
#include "online_window_test.h"
#include "ref_service.h"
#include "widget_helpers.h"

namespace {

// Serves both as the path a scripted answer is set for and as the path requests are counted by, so
// it has to match what the window asks for, down to the final slash.
const QString kSystemList = "/soft/uboot/v1/systemlist/";
const QString kSysDown = "/api/soft/uboot/v1/sysdown/";
const QString kUmake = "/api/soft/uboot/v1/umake/";

// Builds the compact {"list":[...]} body for n entries numbered from 0, so "id20" is the
// twenty-first entry. The entries share one icon address unless edit changes it.
QByteArray catalogue(const RefService& service, int n,
                     const std::function<void(int, QJsonObject&)>& edit = nullptr) {
  QJsonArray list;
  for (int i = 0; i < n; ++i) {
    QJsonObject e{{"name", QString("Windows 10 专业版 %1").arg(i)},
                  {"info", "info"},
                  {"id", QString("id%1").arg(i)},
                  {"icon", service.base() + "/icons/win10.png"},
                  {"time", "2019-01-27"},
                  {"url", service.base() + QString("/download/id%1.html").arg(i)},
                  {"size", "4.6GB"}};
    // Must run before the append, because the array takes a copy of e and later changes would not
    // reach it. Without an edit function the std::function is empty and is skipped.
    if (edit) edit(i, e);
    list.append(e);
  }
  return QJsonDocument(QJsonObject{{"list", list}}).toJson(QJsonDocument::Compact);
}

// Gives the text the label shows, so a shortened name comes back shortened. The row must exist and
// carry its widget, since nothing here checks for null.
QString rowName(QListWidget* list, int row) {
  return list->itemWidget(list->item(row))->findChild<QLabel*>("labelName")->text();
}

// Covers the rows now in the list, which is the current page or the current filter's matches, not
// the whole catalogue.
QStringList rowNames(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << rowName(list, i);
  return out;
}

// A job that starts at once and gives the same state on every poll: 0 is running, 1 is succeeded,
// anything else, such as -1, is failed. It sets the percentage to 50 and leaves the other outputs
// of poll untouched.
class ScriptedJob : public MakeJob {
 public:
  explicit ScriptedJob(int result) : result(result) {}
  void setStick(const StickChoice&) override {}
  StartResult startMake(bool) override { return StartResult::Started; }
  StartResult startReset() override { return StartResult::Started; }
  JobState poll(int* percent, std::string*, int*, std::string*) override {
    if (percent) *percent = 50;
    return result == 0 ? JobState::Running : result == 1 ? JobState::Succeeded : JobState::Failed;
  }
  int result;
};

}  // namespace

// Each private slot is a test that Qt Test runs once per row of its _data function, or once
// without one; the helpers above the slots are not run as tests. A test that scripts the service
// does so before startWindow(), because the window's requests follow from there.
class WindowTest : public OnlineWindowTest {
  Q_OBJECT

  // The window as the entry point builds it, with the update check first, on
  // its catalogue page.
  void startWindow() {
    g_qxState->checkUpdate();
    window = new QZQVZere;
    // Comes before show() because changing the window flags of a visible widget hides it again.
    window->setWindowFlags(Qt::FramelessWindowHint);
    window->show();
    child<QToolButton>("btnPage2")->click();
  }

  // Runs the event loop while waiting, so replies can arrive, and gives up with false after ten
  // seconds. The count is that of the current page: a catalogue of 21 entries is awaited as 20
  // rows. Visibility is asked for too, as the list is hidden when loading has failed.
  bool waitForRows(int rows) {
    auto* list = child<QListWidget>("listOS");
    return QTest::qWaitFor([&] { return list->isVisible() && list->count() == rows; }, 10000);
  }

 private slots:
  // A page holds 20 rows, so 20 and 21 entries lie on either side of the point where a second page
  // begins.
  void paging_data() {
    QTest::addColumn<int>("entries");
    QTest::newRow("exactly one page") << 20;
    QTest::newRow("one row on the second page") << 21;
  }
  void paging() {
    QFETCH(int, entries);
    QVERIFY(service->answer(kSystemList, catalogue(*service, entries)));
    startWindow();
    QVERIFY(waitForRows(20));
    auto* list = child<QListWidget>("listOS");
    auto* next = child<QPushButton>("btnNextPage");
    auto* last = child<QPushButton>("btnLastPage");
    // The list is as high as its rows: 20 rows of 74 pixels make 1480.
    QCOMPARE(list->height(), 1480);
    QVERIFY(next->isVisible() && last->isVisible());

    last->click();  // the first page has no previous one
    QCOMPARE(rowName(list, 0), QStringLiteral("Windows 10 专业版 0"));
    next->click();
    // With 20 entries there is no second page, so the click must have left the first page as it
    // was, and the rest of the test does not apply.
    if (entries == 20) {
      QCOMPARE(list->count(), 20);
      QCOMPARE(rowName(list, 0), QStringLiteral("Windows 10 专业版 0"));
      return;
    }
    // Entry 20, counted from 0, is the one left over after the first 20, and the list shrinks to
    // one row of 74 pixels.
    QCOMPARE(rowNames(list), QStringList{"Windows 10 专业版 20"});
    QCOMPARE(list->height(), 74);
    QVERIFY(next->isVisible() && last->isVisible());
    next->click();  // no third page
    QCOMPARE(list->count(), 1);
    last->click();
    QCOMPARE(list->count(), 20);
    QCOMPARE(rowName(list, 19), QStringLiteral("Windows 10 专业版 19"));
  }

  void filters() {
    const QStringList names{"Windows 7 旗舰版", "Windows 10 专业版", "Windows XP SP3", "Windows 8.1 专业版",
                            "Windows 10 家庭版", "Windows 7 专业版"};
    const QStringList infos{"兼容Xp老软件", "64位", "经典系统", "原版", "64位", "原版"};
    // names and infos run in parallel, so entry i takes the i-th text of each. Entry 0 is a
    // Windows 7 whose description mentions Xp, which makes it a match for two different filters.
    QVERIFY(service->answer(kSystemList, catalogue(*service, names.size(), [&](int i, QJsonObject& e) {
      e["name"] = names[i];
      e["info"] = infos[i];
    })));
    startWindow();
    QVERIFY(waitForRows(6));
    auto* list = child<QListWidget>("listOS");
    auto* win7 = child<QToolButton>("btnSearchWin7");
    auto* win10 = child<QToolButton>("btnSearchWin10");
    auto* xp = child<QToolButton>("btnSearchXp");

    xp->click();  // "xp" finds "XP" in a name and "Xp" in a description
    QCOMPARE(rowNames(list), (QStringList{"Windows 7 旗舰版", "Windows XP SP3"}));
    QCOMPARE(list->height(), 2 * 74);
    QVERIFY(!child<QPushButton>("btnNextPage")->isVisible());

    win7->click();
    QCOMPARE(rowNames(list), (QStringList{"Windows 7 旗舰版", "Windows 7 专业版"}));
    // Choosing one filter releases the other, yet a second click on the checked button below
    // switches it off as well. Qt's default exclusive grouping would not allow that.
    QVERIFY(!xp->isChecked());
    win10->click();
    QCOMPARE(rowNames(list), (QStringList{"Windows 10 专业版", "Windows 10 家庭版"}));
    QVERIFY(win10->isChecked());
    QVERIFY(!win7->isChecked());
    win10->click();  // unchecked: the whole list again
    QCOMPARE(rowNames(list), names);
    QVERIFY(service->requestsTo(kSystemList).size() == 1);  // searching asks nothing
  }

  // Row clicks and the row's button open the entry's page and report its id.
  void downloads() {
    // Entries 22 and 25 fall on the second page, as rows 2 and 5 (22 - 20 and 25 - 20). Only their
    // ids change; their page addresses keep the original numbers.
    QVERIFY(service->answer(kSystemList, catalogue(*service, 30, [](int i, QJsonObject& e) {
      if (i == 22) e["id"] = "id 22&x=ü";
      if (i == 25) e["id"] = 25;  // a number reads as empty text
    })));
    // Has to exist before the clicks, so that the addresses are recorded instead of being handed
    // to the desktop's browser.
    UrlRecorder browser;
    startWindow();
    QVERIFY(waitForRows(20));
    auto* list = child<QListWidget>("listOS");
    child<QPushButton>("btnNextPage")->click();
    QCOMPARE(list->count(), 10);

    // A click on the third row's text reaches the row.
    QTest::mouseClick(list->itemWidget(list->item(2))->findChild<QLabel*>("labelName"), Qt::LeftButton);
    // The button of the sixth row (entry 25) reaches only the button.
    QTest::mouseClick(list->itemWidget(list->item(5))->findChild<QPushButton*>("btnDownload"), Qt::LeftButton);

    // Exactly two addresses in click order. Had the button's click also reached its row, entry 25
    // could have been opened twice.
    QCOMPARE(browser.urls, (QList<QUrl>{QUrl(service->base() + "/download/id22.html"),
                                        QUrl(service->base() + "/download/id25.html")}));
    // The reports travel over the network after the clicks return, so the test waits until the
    // service has seen both. Each comparison adds 0 or 1 to n.
    QVERIFY(service->waitFor([](const QJsonArray& r) {
      int n = 0;
      for (const QJsonValue& v : r) n += requestPath(v) == kSysDown;
      return n == 2;
    }));
    const QString common = "mac=" + expectedMacFromSysfs() + "&utm_source=1&ver=20190127";
    QStringList queries;
    for (const QJsonValue& r : service->requestsTo(kSysDown)) queries << requestQuery(r);
    // The two reports may arrive in either order. Sorted, the one with the empty id comes first,
    // because it is a prefix of the other.
    queries.sort();
    // The id must be percent-encoded, or its & would begin a new parameter: the space becomes %20,
    // & %26, = %3D, and ü its two UTF-8 bytes %C3%BC.
    QCOMPARE(queries, (QStringList{common + "&sys=", common + "&sys=id%2022%26x%3D%C3%BC"}));
  }

  // Rows sharing an icon fetch it once; later rows and builds use the cache.
  void iconCache() {
    const QString shared = service->base() + "/icons/win7.png";
    const QString missing = service->base() + "/icons/none.png";
    // Rows 0 and 1 share an icon the service has; row 2 asks for one it does not have.
    QVERIFY(service->answer(kSystemList, catalogue(*service, 3, [&](int i, QJsonObject& e) {
      e["icon"] = i < 2 ? shared : missing;
    })));
    startWindow();
    QVERIFY(waitForRows(3));
    auto* list = child<QListWidget>("listOS");
    auto row = [&](int i) { return static_cast<QListItemOS*>(list->itemWidget(list->item(i))); };

    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(cachePathFor(shared)); }, 10000));
    QCOMPARE(row(0)->iconPath(), cachePathFor(shared));
    // Only the row that began the transfer moves on to the finished file. Row 1 still names the
    // temporary one until the filter click below rebuilds the rows.
    QCOMPARE(row(1)->iconPath(), cachePathFor(shared) + "_tmp");  // kept the default icon
    QVERIFY(!row(1)->findChild<QLabel*>("labelIcon")->pixmap(Qt::ReturnByValue).isNull());
    QFile icon(cachePathFor(shared));
    // The icons the service hands out lie in a folder beside its script, so the script's path
    // leads to the original. Comparing bytes shows that the cache stores the file as it was
    // received.
    QFile original(QStringLiteral(VOSTREL_REFSERVICE_SCRIPT).replace("refservice.py", "data/icons/win7.png"));
    QVERIFY(icon.open(QIODevice::ReadOnly) && original.open(QIODevice::ReadOnly));
    QCOMPARE(icon.readAll(), original.readAll());

    // The failed transfer leaves its partial file, so the icon is not asked again.
    QVERIFY(QTest::qWaitFor([&] { return service->requestsTo("/icons/none.png").size() == 1; }, 10000));
    // The service has counted the request, but the program may still be dealing with the failure.
    // The pause lets it finish before the leftover file is checked.
    QTest::qWait(300);
    QVERIFY(QFile::exists(cachePathFor(missing) + "_tmp"));

    // The three names all contain "Windows 10", so the filter keeps every row while still building
    // them anew.
    child<QToolButton>("btnSearchWin10")->click();  // rebuild the rows
    QCOMPARE(list->count(), 3);
    QCOMPARE(row(1)->iconPath(), cachePathFor(shared));
    // A repeated request would need time to show up, so the counts are read only after a pause.
    QTest::qWait(300);
    QCOMPARE(service->requestsTo("/icons/win7.png").size(), 1);
    QCOMPARE(service->requestsTo("/icons/none.png").size(), 1);
  }

  void systemListFailureAndRetry_data() {
    QTest::addColumn<QString>("mode");
    QTest::newRow("HTTP error status") << "fail";
    QTest::newRow("connection dropped") << "drop";
  }
  void systemListFailureAndRetry() {
    QFETCH(QString, mode);
    // The status matters to the "fail" row; a dropped connection delivers none.
    QVERIFY(service->control({{"path", kSystemList}, {"mode", mode}, {"status", 503}}));
    startWindow();
    auto* panel = child<QWidget>("hWidgetShowError");
    auto* list = child<QListWidget>("listOS");
    QVERIFY(QTest::qWaitFor([&] { return panel->isVisible(); }, 10000));
    QCOMPARE(child<QLabel>("label_7")->text(), QStringLiteral("网络连接失败"));
    QVERIFY(!list->isVisible());
    QVERIFY(!child<QPushButton>("btnNextPage")->isVisible());

    // The network library resends a request once when the connection closes
    // unanswered, so count the attempts rather than assume one.
    const int attempts = service->requestsTo(kSystemList).size();
    // Back to the service's own catalogue, which fills at least the first page of 20 rows.
    QVERIFY(service->control({{"path", kSystemList}, {"mode", "normal"}}));
    child<QPushButton>("btnRetry")->click();
    // Checked straight after the click, before the event loop can deliver a reply, so it is the
    // click itself that hides the panel.
    QVERIFY(!panel->isVisible());  // loading: the page is empty
    QVERIFY(waitForRows(20));
    QVERIFY(!panel->isVisible());
    QCOMPARE(service->requestsTo(kSystemList).size(), attempts + 1);
  }

  void fallbackFiles_data() {
    QTest::addColumn<bool>("filesPresent");
    QTest::newRow("files beside the program, others in the current folder") << true;
    QTest::newRow("files only in the current folder") << false;
  }
  // Both requests are made to fail, one by status and one by a dropped connection, so the window
  // has to turn to its files. Where the files are missing, the placeholders must stay.
  void fallbackFiles() {
    QFETCH(bool, filesPresent);
    QVERIFY(service->control({{"path", "/soft/uboot/v1/jclist/"}, {"mode", "fail"}}));
    QVERIFY(service->control({{"path", "/soft/uboot/v1/index/"}, {"mode", "drop"}}));
    // These paths are relative, so the files must be written before setCurrent() below, while the
    // current folder is still the program's own. The row without files relies on no res/ being
    // left there.
    if (filesPresent) {
      QDir().mkdir("res");
      QFile course("res/course.json");
      QVERIFY(course.open(QIODevice::WriteOnly));
      course.write("{\"list\":[{\"title\":\"A\",\"description\":\"a\",\"url\":\"http://x/a\"},"
                   "{\"title\":\"B\",\"description\":\"b\",\"url\":\"http://x/b\"}]}");
      course.close();
      QFile index("res/index.json");
      QVERIFY(index.open(QIODevice::WriteOnly));
      index.write(QString("{\"list\":[{\"title\":\"提示一\",\"icon\":\"\",\"url\":\"http://x/1\",\"type\":1},"
                          "{\"title\":\"提示二\",\"icon\":\"\",\"url\":\"http://x/2\",\"type\":0},"
                          "{\"title\":\"提示三\",\"icon\":\"\",\"url\":\"\",\"type\":1}]}")
                      .toUtf8());
      index.close();
    }
    // Started from a folder whose res/ says otherwise: only the program's
    // own folder counts.
    QTemporaryDir elsewhere;
    QVERIFY(QDir(elsewhere.path()).mkpath("res"));
    // One body serves both names, since it has the fields of a course and of a tip. If it were
    // read, its title would appear in place of the expected texts.
    for (const char* name : {"res/course.json", "res/index.json"}) {
      QFile planted(elsewhere.filePath(QString::fromLatin1(name)));
      QVERIFY(planted.open(QIODevice::WriteOnly));
      planted.write("{\"list\":[{\"title\":\"当前文件夹\",\"icon\":\"\",\"description\":\"c\",\"url\":\"http://x/c\",\"type\":1}]}");
    }
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    startWindow();
    QVERIFY(service->waitFor([](const QJsonArray& r) {
      return requestPaths(r).contains("/soft/uboot/v1/index/") && requestPaths(r).contains("/soft/uboot/v1/jclist/");
    }));
    auto* tip1 = child<QToolButton>("btnTip1");
    auto* tip4 = child<QToolButton>("btnTip4");
    if (filesPresent) {
      QVERIFY(QTest::qWaitFor([&] { return tip1->text() == QStringLiteral("提示一"); }, 5000));
      QCOMPARE(child<QToolButton>("btnTip3")->text(), QStringLiteral("提示三"));
      // The file has three tips for four buttons, so the fourth is emptied and does not keep its
      // loading text.
      QCOMPARE(tip4->text(), QString());
      QVERIFY(QTest::qWaitFor([&] { return window->findChildren<QXJcItem*>().size() == 2; }, 5000));
    } else {
      // Nothing is expected to happen here, so the test allows a second for a wrong change to
      // appear before it looks.
      QTest::qWait(1000);
      QCOMPARE(tip1->text(), QStringLiteral("加载中..."));
      QCOMPARE(tip4->text(), QStringLiteral("加载中..."));
      QCOMPARE(window->findChildren<QXJcItem*>().size(), 0);
    }
  }

  void updatePrompt_data() {
    QTest::addColumn<QByteArray>("body");  // empty: the update check fails
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<bool>("promptAtStart");
    QTest::addColumn<bool>("offeredByButton");
    QTest::addColumn<QString>("noOffer");  // what the button says without an offer
    // The service puts its own address in place of {{BASE}}, as the comparison with the opened
    // address at the end of updatePrompt() shows.
    const QByteArray yes = "{\"status\":true,\"vername\":\"1.0.2\",\"url\":\"{{BASE}}/download/new.html\"}";
    const QString upToDate = QStringLiteral("更新|已是最新版本");
    QTest::newRow("answer within the first second") << yes << 0 << true << true << upToDate;
    QTest::newRow("answer after two seconds") << yes << 2000 << false << true << upToDate;
    // Only the JSON value true announces an update; the number 1 counts as no update, though the
    // check itself succeeded.
    QTest::newRow("status as the number 1")
        << QByteArray("{\"status\":1,\"vername\":\"1.0.2\",\"url\":\"http://x\"}") << 0 << false << false
        << upToDate;
    QTest::newRow("failed check") << QByteArray() << 0 << false << false
                                  << QStringLiteral("更新|检查更新失败，请检查网络连接。");
  }
  // Follows one check through two chances to offer it: the prompt shortly after the start, then
  // the update button. BoxAnswerer says Yes to an offer, which opens its address, and falls back
  // to OK on a plain message.
  void updatePrompt() {
    QFETCH(QByteArray, body);
    QFETCH(int, delayMs);
    QFETCH(bool, promptAtStart);
    QFETCH(bool, offeredByButton);
    QFETCH(QString, noOffer);
    QJsonObject rule{{"path", "/soft/uboot/v1/update/"}, {"delay_ms", delayMs}};
    if (body.isEmpty()) {
      rule["mode"] = "fail";
    } else {
      rule["body"] = QJsonDocument::fromJson(body).object();
    }
    QVERIFY(service->control(rule));
    UrlRecorder browser;
    BoxAnswerer answerer(QMessageBox::Yes);
    const QString offer = QStringLiteral("更新|发现新版本：1.0.2\r\n是否更新");

    startWindow();
    // 1800 ms lies between the prompt's moment at one second and the late answer at two, so that
    // row must have shown no box yet.
    QTest::qWait(1800);  // the window offers an answer once, one second after it was built
    QCOMPARE(answerer.seen, promptAtStart ? QStringList{offer} : QStringList{});

    QTest::qWait(delayMs + 300);  // the late answer has arrived by now
    // Forgets the box from the start, so that what follows holds only the button's answer.
    answerer.seen.clear();
    child<QPushButton>("btnUpdate")->click();
    // After a failed check the button asks again and answers when the reply
    // has come.
    QVERIFY(QTest::qWaitFor([&] { return !answerer.seen.isEmpty(); }, 5000));
    QCOMPARE(answerer.seen, QStringList{offeredByButton ? offer : noOffer});
    // Every accepted offer opens the address once: twice for the immediate answer (prompt and
    // button), once for the late one, and not at all for the other two rows.
    const int opened = (promptAtStart ? 1 : 0) + (offeredByButton ? 1 : 0);
    QCOMPARE(browser.urls.size(), opened);
    if (opened) QCOMPARE(browser.urls.at(0), QUrl(service->base() + "/download/new.html"));
    // A successful answer is kept and the button reuses it, giving one request; a failed check is
    // repeated, giving two. The failure is an HTTP status, not a dropped connection, so the
    // network library's own resend does not add to the count.
    QCOMPARE(service->requestsTo("/soft/uboot/v1/update/").size(), body.isEmpty() ? 2 : 1);
  }

  // A row shows the download picture at its own size and a name or
  // description that does not fit ends in an ellipsis, all of it in the
  // tooltip; a new filter starts at the top of the page.
  void catalogueRows() {
    const QString longInfo = QString(QStringLiteral("很长的描述")).repeated(40);
    // The name begins with "Windows 10 " so that the filter click at the end keeps all 20 rows.
    // With fewer rows the page might no longer scroll, and the position would be 0 anyway.
    const QString longName = QStringLiteral("Windows 10 ") + QString(QStringLiteral("很长的名字")).repeated(30);
    QVERIFY(service->answer(kSystemList, catalogue(*service, 20, [&](int, QJsonObject& e) {
      e["info"] = longInfo;
      e["name"] = longName;
    })));
    startWindow();
    QVERIFY(waitForRows(20));
    auto* list = child<QListWidget>("listOS");
    QWidget* row = list->itemWidget(list->item(0));
    auto* download = row->findChild<QPushButton*>("btnDownload");
    const QSize picture = QPixmap(":/QMorvask/Resources/image/下载.png").size();
    QCOMPARE(download->iconSize(), picture);
    QCOMPARE(download->size(), picture);
    QCOMPARE(download->accessibleName(), QStringLiteral("下载"));
    auto* info = row->findChild<QLabel*>("labelInfo");
    // Retried because the text can only be shortened to fit once the label has its width. The
    // character is the single ellipsis U+2026, not three dots.
    QTRY_VERIFY(info->text().endsWith(QChar(0x2026)));
    QVERIFY(info->fontMetrics().horizontalAdvance(info->text()) <= info->width());
    QCOMPARE(info->toolTip(), longInfo);
    auto* name = row->findChild<QLabel*>("labelName");
    QTRY_VERIFY(name->text().endsWith(QChar(0x2026)));
    QVERIFY(name->fontMetrics().horizontalAdvance(name->text()) <= name->width());
    QCOMPARE(name->toolTip(), longName);

    auto* scroll = child<QScrollArea>("scrollArea")->verticalScrollBar();
    // The scroll range must exist first: with a maximum of 0, setValue() would stay at 0 and the
    // final check would prove nothing.
    QTRY_VERIFY(scroll->maximum() > 0);
    scroll->setValue(scroll->maximum());
    child<QToolButton>("btnSearchWin10")->click();
    QCOMPARE(scroll->value(), 0);
  }

  // Tutorial cards are as high with one row as with three.
  void tutorialCardHeight_data() {
    // Cards stand three to a row, so 2 cards make one row and 7 make three (3 + 3 + 1).
    QTest::addColumn<int>("cards");
    QTest::newRow("one row") << 2;
    QTest::newRow("three rows") << 7;
  }
  void tutorialCardHeight() {
    QFETCH(int, cards);
    QJsonArray list;
    for (int i = 0; i < cards; ++i)
      list.append(QJsonObject{{"title", QString("教程%1").arg(i)}, {"description", "说明"}, {"url", "{{BASE}}/pages/a.html"}});
    QVERIFY(service->answer("/soft/uboot/v1/jclist/",
                            QJsonDocument(QJsonObject{{"list", list}}).toJson(QJsonDocument::Compact)));
    startWindow();
    child<QToolButton>("btnPage3")->click();
    QVERIFY(QTest::qWaitFor([&] { return window->findChildren<QXJcItem*>().size() == cards; }, 10000));
    // Lets pending layout work finish, so the heights compared are the final ones. A card
    // stretched to fill a sparse page would be higher than its size hint.
    QApplication::processEvents();
    for (QXJcItem* card : window->findChildren<QXJcItem*>()) QCOMPARE(card->height(), card->sizeHint().height());
  }

  // The window reports the end of every make and reset job.
  void jobResultReports_data() {
    QTest::addColumn<bool>("reset");
    // Handed to ScriptedJob, where 1 ends the job as succeeded and -1 as failed.
    QTest::addColumn<int>("pollResult");
    QTest::addColumn<QString>("status");
    QTest::newRow("make done") << false << 1 << "success";
    QTest::newRow("make failed") << false << -1 << "failed";
    QTest::newRow("reset done") << true << 1 << "success";
    QTest::newRow("reset failed") << true << -1 << "failed";
  }
  void jobResultReports() {
    QFETCH(bool, reset);
    QFETCH(int, pollResult);
    QFETCH(QString, status);
    startWindow();
    ScriptedJob job(pollResult);
    window->setMakeJob(&job);
    window->setPollInterval(50);
    // Replaces the search for devices with one made-up stick: it fills the first table entry and
    // returns the count, 1. refreshDevices() then has to run for the window to take it up before
    // the button is clicked.
    window->setDeviceLister([](UsbDeviceRecord* table, int) {
      table[0] = UsbDeviceRecord();
      table[0].letter = 'E';
      table[0].diskNumber = 1;
      table[0].fileSystem = "NTFS";
      table[0].sizeGb = 14.5;
      return 1;
    });
    window->refreshDevices();
    // Must be in place before the click: a message box runs its own event loop, and only the
    // answerer's timer closes it, so the job could not go on without it.
    BoxAnswerer answerer(QMessageBox::Ok);
    child<QPushButton>(reset ? "btnReset" : "btnBegin")->click();
    QVERIFY(service->waitFor([](const QJsonArray& r) { return requestPaths(r).contains(kUmake); }));
    const QJsonArray reports = service->requestsTo(kUmake);
    // The job gives its final state on every poll, so a second report would show that the window
    // went on after the end.
    QCOMPARE(reports.size(), 1);
    QCOMPARE(requestQuery(reports.at(0)),
             "mac=" + expectedMacFromSysfs() + "&utm_source=1&ver=20190127&status=" + status);
    // The job lives on this function's stack, so the window has to let go of it before it is
    // destroyed.
    window->setMakeJob(nullptr);
  }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
