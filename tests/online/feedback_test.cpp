// The feedback page against the reference service: picture tiles, the
// upload chain and the post, byte for byte as the service received them, the
// overlay and the message boxes.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

#include "app/qzqvzere.h"
#include "online/qloadingdlg.h"
#include "online/qxstate.h"
#include "ref_service.h"
#include "online_window_test.h"
#include "widget_helpers.h"

namespace {

// The path stands without its query, which the service logs separately; uploadsThenPost checks
// "action=uploadimage" on its own.
const QString kUpload = "/api/softclient/v1/index.php";
const QString kFeedback = "/soft/uboot/v1/feedback/";

// Header names are compared without regard to case, and the first match wins. A missing header
// gives an empty array, the same as a header with an empty value.
QByteArray header(const QJsonObject& request, const QByteArray& name) {
  for (const QJsonValue& h : request["headers"].toArray())
    if (h[0].toString().toLatin1().toLower() == name.toLower()) return h[1].toString().toUtf8();
  return QByteArray();
}

QByteArray bodyOf(const QJsonObject& request) { return QByteArray::fromBase64(request["body_b64"].toString().toLatin1()); }

// A multipart body as the request's own boundary lays it out: each part's
// headers in order, a blank line, its bytes.
QByteArray multipart(const QJsonObject& request, const QList<QPair<QList<QByteArray>, QByteArray>>& parts) {
  const QByteArray type = header(request, "Content-Type");
  // The 9 is the length of "boundary=". Everything after it is taken as the boundary, and one pair
  // of quotes is stripped, so boundary="abc" gives abc. The value comes from the request because
  // the expected body can't know it beforehand.
  QByteArray boundary = type.mid(type.indexOf("boundary=") + 9);
  if (boundary.startsWith('"') && boundary.endsWith('"')) boundary = boundary.mid(1, boundary.size() - 2);
  QByteArray out;
  for (const auto& part : parts) {
    out += "--" + boundary + "\r\n";
    for (const QByteArray& h : part.first) out += h + "\r\n";
    out += "\r\n" + part.second + "\r\n";
  }
  // The closing delimiter has two more dashes after the boundary. With no parts the result would
  // be this line alone.
  return out + "--" + boundary + "--\r\n";
}

QByteArray fileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class FeedbackTest : public OnlineWindowTest {
  Q_OBJECT

  QStringList picks;  // what the picture dialog answers next

  // Tiles are numbered from 1, as in their object names, not from 0.
  QWidget* tile(int n) { return child<QWidget>(QString("widgetPic%1").arg(n)); }

  // The window on its feedback page, its picture dialog answering from picks.
  void startWindow() {
    OnlineWindowTest::startWindow();
    // Each opening of the dialog takes one path from the front of picks. An empty queue answers
    // with an empty string, which stands for a cancelled dialog.
    window->setPicturePicker([this] { return picks.isEmpty() ? QString() : picks.takeFirst(); });
    child<QToolButton>("btnPage4")->click();
  }

  // A picture file in the working folder; returns its full path.
  QString picture(const QString& name, int width, int height, const char* format) {
    // The working directory is the test bed's temporary one, so the files made here go away with
    // the bed.
    const QString path = QDir::current().absoluteFilePath(name);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    image.save(path, format);
    return path;
  }

  QString rawFile(const QString& name, qint64 size) {
    const QString path = QDir::current().absoluteFilePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The content is only a run of 'x', so the file has an exact size but can't be decoded as a
    // picture, whatever its suffix says.
    f.write(QByteArray(size, 'x'));
    return path;
  }

  void add(const QString& path) {
    // The path is queued before the click because the picker is called while the click is being
    // handled.
    picks << path;
    child<QPushButton>("btnAddImage")->click();
  }

  void fill(const QString& title, const QString& text) {
    child<QLineEdit>("editTitle")->setText(title);
    child<QPlainTextEdit>("textDes")->setPlainText(text);
  }

  bool waitForReplyHandled() {
    // This is also true at once when no overlay was ever opened, so callers first make sure that
    // the post has reached the service.
    return QTest::qWaitFor([] { return currentLoading() == nullptr; }, 10000);
  }

  // A failing check returns from this helper only. The calling test goes on to its next line,
  // although it is already marked as failed.
  void verifyCleared() {
    QCOMPARE(child<QLineEdit>("editTitle")->text(), QString());
    QCOMPARE(child<QPlainTextEdit>("textDes")->toPlainText(), QString());
    for (int n = 1; n <= 4; ++n) QVERIFY(!tile(n)->isVisible());
  }

 private slots:
  void init() {
    OnlineWindowTest::init();
    // One test object serves all the test functions, so a path left over from one would otherwise
    // answer the dialog of the next.
    picks.clear();
  }
  void cleanup() {
    // A test that stopped early can leave the overlay open. It is closed here while its parent
    // page still exists, since the base cleanup deletes the window.
    hideLoading();
    OnlineWindowTest::cleanup();
  }

  void tileWidths_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("tileWidth");
    // The expected widths follow from scaling the picture to a height of 80 and holding the result
    // between 40 and 130: 400x100 gives 320, cut to 130; 100x400 gives 20, raised to 40; 99x81
    // gives 97.7, truncated to 97.
    QTest::newRow("400x100 clipped to 130") << 400 << 100 << 130;
    QTest::newRow("100x400 raised to 40") << 100 << 400 << 40;
    QTest::newRow("160x160") << 160 << 160 << 80;
    QTest::newRow("99x81 truncated") << 99 << 81 << 97;
  }
  void tileWidths() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, tileWidth);
    startWindow();
    const QString path = picture("p.png", width, height, "PNG");
    add(path);
    QVERIFY(tile(1)->isVisible());
    QCOMPARE(tile(1)->width(), tileWidth);
    // The rule is bound to the tile's own object name and holds the full path of the picked file.
    QCOMPARE(tile(1)->styleSheet(), "#widgetPic1{border-image:url(\"" + path + "\");}");
  }

  // Below 2 MiB is accepted (an unreadable picture gets the narrowest
  // tile); 2 MiB is refused; a fifth picture is refused; a deleted tile is
  // the next one filled.
  void limitsAndTiles() {
    BoxAnswerer boxes;
    startWindow();
    // 2097152 is 2 * 1024 * 1024, the first size that is refused. One byte less is accepted below,
    // so the two calls pin the limit from both sides.
    add(rawFile("big.png", 2097152));
    QVERIFY(!tile(1)->isVisible());
    // Each entry in seen is the box's title and its text joined by "|".
    QCOMPARE(boxes.seen, QStringList{"错误|无法上传大于2MB的图片！"});

    add(rawFile("almost.png", 2097151));
    QVERIFY(tile(1)->isVisible());
    QCOMPARE(tile(1)->width(), 40);
    for (int n = 2; n <= 4; ++n) add(picture(QString("p%1.png").arg(n), 80, 80, "PNG"));
    for (int n = 1; n <= 4; ++n) QVERIFY(tile(n)->isVisible());
    const QString fifth = picture("p5.png", 80, 80, "PNG");
    add(fifth);
    QCOMPARE(boxes.seen.last(), QStringLiteral("错误|最多选择4张图片"));

    child<QPushButton>("btnDelPic2")->click();
    QVERIFY(!tile(2)->isVisible());
    // The picture refused a moment ago now goes into the freed tile 2, with tiles 3 and 4 still
    // occupied. The count of two boxes below shows that it was taken without another message.
    add(fifth);
    QVERIFY(tile(2)->isVisible());
    QVERIFY(tile(2)->styleSheet().contains(fifth));
    QCOMPARE(boxes.seen.size(), 2);

    // If the refusal of the fifth picture came without asking the picker, its path is still
    // queued. Clearing the queue makes the next click a real cancel in either case.
    picks.clear();
    child<QPushButton>("btnAddImage")->click();  // a cancelled dialog changes nothing
    QCOMPARE(boxes.seen.size(), 2);
  }

  void emptyProblemTypeIsRefused() {
    BoxAnswerer boxes;
    startWindow();
    fill(QString(), "描述");
    child<QPushButton>("btnSubmit")->click();
    QCOMPARE(boxes.seen, QStringList{"错误|请填写“问题类型”！"});
    QVERIFY(!currentLoading());
    // A request that must not come can only be checked after giving it some time to arrive.
    QTest::qWait(200);
    QVERIFY(service->requestsTo(kFeedback).isEmpty());
  }

  // Two uploads then the post, each body exactly as sent; the overlay tells
  // which step runs; the form is empty after the reply.
  void uploadsThenPost() {
    // The delays hold each step open long enough to read its overlay text. Without them the
    // replies could be handled, and the overlay closed, before the comparisons run.
    QVERIFY(service->control({{"path", kUpload}, {"delay_ms", 500}}));
    QVERIFY(service->control({{"path", kFeedback}, {"delay_ms", 500}}));
    BoxAnswerer boxes;
    startWindow();
    const QString png = picture("shot one.png", 400, 100, "PNG");
    const QString jpg = picture("photo.JPG", 160, 160, "JPG");
    add(png);
    add(jpg);
    fill(QStringLiteral("无法启动"), QStringLiteral("第一行\n第二行"));
    child<QPushButton>("btnSubmit")->click();

    // No event loop has run since the click, so the overlay must be opened within the click
    // itself.
    QVERIFY(currentLoading());
    QCOMPARE(currentLoading()->parentWidget(), child<QWidget>("page4"));
    QCOMPARE(currentLoading()->geometry(), child<QWidget>("page4")->rect());
    QCOMPARE(currentLoading()->text(), QStringLiteral("正在上传图片，请稍候..."));
    QVERIFY(service->waitFor([](const QJsonArray& r) { return requestPaths(r).contains(kFeedback); }));
    // The post has arrived but its reply is held back for 500 ms, so the overlay is still open and
    // must already show the second text.
    QCOMPARE(currentLoading()->text(), QStringLiteral("正在提交反馈，请稍候..."));
    QVERIFY(waitForReplyHandled());
    QCOMPARE(boxes.seen, QStringList{"提示|反馈提交完成"});
    verifyCleared();

    const QJsonArray all = service->requests();
    QStringList order;
    // The window sends other requests of its own, for its lists and pages, and these may fall in
    // between; only the feedback requests have a fixed order.
    for (const QJsonValue& r : all)
      if (requestPath(r) == kUpload || requestPath(r) == kFeedback) order << requestPath(r);
    QCOMPARE(order, (QStringList{kUpload, kUpload, kFeedback}));

    const QJsonArray uploads = service->requestsTo(kUpload);
    const QByteArray origin = service->base().toUtf8();
    // The second value is the picture part's Content-Type line. The PNG has one, while photo.JPG
    // is expected to go out with no such line at all.
    const QList<QPair<QString, QByteArray>> files{{png, "Content-Type: image/png"}, {jpg, QByteArray()}};
    for (int i = 0; i < 2; ++i) {
      const QJsonObject u = uploads[i].toObject();
      QCOMPARE(u["method"].toString(), QStringLiteral("POST"));
      QCOMPARE(u["query"].toString(), QStringLiteral("action=uploadimage"));
      QCOMPARE(header(u, "Origin"), origin);
      QVERIFY(header(u, "Content-Type").startsWith("multipart/form-data; boundary="));
      // The file name sent is the full local path, space included, not just its last part.
      QList<QByteArray> fileHeaders{"Content-Disposition: form-data; name=\"upfile\"; filename=\"" +
                                    files[i].first.toUtf8() + "\""};
      if (!files[i].second.isEmpty()) fileHeaders << files[i].second;
      // The parts must come in this order: owner, HTTP_ORIGIN, then the picture. As the whole body
      // is compared, an extra header, a changed line end or a re-encoded picture would fail the
      // test.
      const QByteArray expected =
          multipart(u, {{{"Content-Disposition: form-data; name=\"owner\""}, "kelmirado-morvask"},
                        {{"Content-Disposition: form-data; name=\"HTTP_ORIGIN\""}, origin},
                        {fileHeaders, fileBytes(files[i].first)}});
      QCOMPARE(bodyOf(u), expected);
    }

    const QJsonObject post = service->requestsTo(kFeedback)[0].toObject();
    QCOMPARE(post["method"].toString(), QStringLiteral("POST"));
    // The addresses are those the service answered with, in the order of the tiles, joined by a
    // comma with no space. Its names count from 1 and have a lower-case suffix, so photo.JPG comes
    // back as 2.jpg.
    const QByteArray urls = origin + "/uploads/1.png," + origin + "/uploads/2.jpg";
    QCOMPARE(bodyOf(post),
             multipart(post, {{{"Content-Disposition: form-data; name=\"title\""}, QStringLiteral("无法启动").toUtf8()},
                              {{"Content-Disposition: form-data; name=\"content\""},
                               QStringLiteral("第一行\n第二行").toUtf8()},
                              {{"Content-Disposition: form-data; name=\"urls\""}, urls}}));
  }

  void noPicturesPostsAtOnce_data() {
    QTest::addColumn<bool>("postFails");
    QTest::newRow("post answered") << false;
    QTest::newRow("post failed") << true;
  }
  void noPicturesPostsAtOnce() {
    QFETCH(bool, postFails);
    if (postFails) QVERIFY(service->control({{"path", kFeedback}, {"mode", "fail"}, {"status", 500}}));
    BoxAnswerer boxes;
    startWindow();
    fill(QStringLiteral("其他"), QString());
    child<QPushButton>("btnSubmit")->click();
    QVERIFY(service->waitFor([](const QJsonArray& r) { return requestPaths(r).contains(kFeedback); }));
    QVERIFY(waitForReplyHandled());
    QCOMPARE(boxes.seen, QStringList{postFails ? "错误|反馈提交失败" : "提示|反馈提交完成"});
    // Only a successful post empties the form; after a failed one the title must still be there
    // for another try.
    if (postFails) {
      QCOMPARE(child<QLineEdit>("editTitle")->text(), QStringLiteral("其他"));
    } else {
      verifyCleared();
    }
    QVERIFY(service->requestsTo(kUpload).isEmpty());
    const QJsonArray parts = service->requestsTo(kFeedback)[0].toObject()["parts"].toArray();
    // Without pictures or a description the post still has all three parts, with content and urls
    // sent as empty text rather than left out.
    QCOMPARE(parts.size(), 3);
    QCOMPARE(parts[1].toObject()["text"].toString(), QString());
    QCOMPARE(parts[2].toObject()["name"].toString(), QStringLiteral("urls"));
    QCOMPARE(parts[2].toObject()["text"].toString(), QString());
  }

  // The second of three uploads fails: the chain stops with the form kept
  // and the tile says its picture was not sent; the next submission uploads
  // the second again and the third, and posts all three URLs. An upload
  // answered "success" in lower case fails the same way.
  void failedUploadThenResubmit_data() {
    QTest::addColumn<QJsonObject>("rule");
    QTest::newRow("transport error") << QJsonObject{{"mode", "fail"}, {"status", 500}};
    QTest::newRow("state in lower case")
        << QJsonObject{{"body", QJsonObject{{"state", "success"}, {"url", "http://127.0.0.1/x.png"}}}};
    QTest::newRow("not JSON") << QJsonObject{{"body", "<html>"}};
  }
  void failedUploadThenResubmit() {
    QFETCH(QJsonObject, rule);
    rule["path"] = kUpload;
    // The rule skips one upload and then applies once: a.png succeeds, b.png fails, and the
    // uploads of the second submission are answered normally again.
    rule["after"] = 1;
    rule["count"] = 1;
    QVERIFY(service->control(rule));
    BoxAnswerer boxes;
    startWindow();
    const QStringList paths{picture("a.png", 80, 80, "PNG"), picture("b.png", 80, 80, "PNG"),
                            picture("c.png", 80, 80, "PNG")};
    for (const QString& p : paths) add(p);
    fill(QStringLiteral("标题"), QStringLiteral("内容"));
    child<QPushButton>("btnSubmit")->click();
    QVERIFY(QTest::qWaitFor([&] { return !boxes.seen.isEmpty(); }, 10000));
    QCOMPARE(boxes.seen, QStringList{"错误|反馈提交失败"});
    QVERIFY(!currentLoading());
    // Two requests, for a.png and b.png: the chain stops at the failure, so c.png is not tried
    // until the next submission.
    QCOMPARE(service->requestsTo(kUpload).size(), 2);
    QVERIFY(service->requestsTo(kFeedback).isEmpty());
    QCOMPARE(child<QLineEdit>("editTitle")->text(), QStringLiteral("标题"));
    for (int n = 1; n <= 3; ++n) QVERIFY(tile(n)->isVisible());
    // The three tiles show the three states: uploaded, tried and failed, and never tried, which
    // has no tooltip.
    QCOMPARE(tile(1)->toolTip(), QStringLiteral("已上传"));
    QCOMPARE(tile(2)->toolTip(), QStringLiteral("未上传，再次提交时会重新上传"));
    QCOMPARE(tile(3)->toolTip(), QString());
    auto* band = tile(2)->findChild<QLabel*>(QStringLiteral("notSent"));
    QVERIFY(band && band->isVisible());
    QCOMPARE(band->text(), QStringLiteral("未上传"));
    // The band belongs to the failed tile alone; an uploaded one must not get the label.
    QVERIFY(!tile(1)->findChild<QLabel*>(QStringLiteral("notSent")));

    child<QPushButton>("btnSubmit")->click();
    QVERIFY(service->waitFor([](const QJsonArray& r) { return requestPaths(r).contains(kFeedback); }));
    QVERIFY(waitForReplyHandled());
    const QJsonArray uploads = service->requestsTo(kUpload);
    // Two uploads from the first submission and two from the second. a.png is not sent again
    // because its address was kept.
    QCOMPARE(uploads.size(), 4);
    // Entry 2 of the parts is the picture, after owner and HTTP_ORIGIN.
    QCOMPARE(uploads[2].toObject()["parts"].toArray()[2].toObject()["filename"].toString(), paths[1]);
    QCOMPARE(uploads[3].toObject()["parts"].toArray()[2].toObject()["filename"].toString(), paths[2]);
    const QJsonArray parts = service->requestsTo(kFeedback)[0].toObject()["parts"].toArray();
    // c.png was the fourth request but is 3.png here, as the failed upload used up no number. The
    // kept address of a.png comes first, so the list follows the tiles across both submissions.
    QCOMPARE(parts[2].toObject()["text"].toString(), service->base() + "/uploads/1.png," + service->base() +
                                                         "/uploads/2.png," + service->base() + "/uploads/3.png");
    QCOMPARE(boxes.seen.last(), QStringLiteral("提示|反馈提交完成"));
    verifyCleared();
  }

  // A failed post keeps what the user entered, pictures too; the next
  // submission posts the pictures already uploaded without sending them again.
  void failedPostKeepsTheForm() {
    // The count of 1 limits the failure to the first post, so the second submission gets a normal
    // answer.
    QVERIFY(service->control({{"path", kFeedback}, {"mode", "fail"}, {"status", 500}, {"count", 1}}));
    BoxAnswerer boxes;
    startWindow();
    add(picture("a.png", 80, 80, "PNG"));
    fill(QStringLiteral("无法启动"), QStringLiteral("第一行\n第二行"));
    child<QPushButton>("btnSubmit")->click();
    QVERIFY(QTest::qWaitFor([&] { return !boxes.seen.isEmpty(); }, 10000));
    QCOMPARE(boxes.seen, QStringList{"错误|反馈提交失败"});
    QCOMPARE(child<QLineEdit>("editTitle")->text(), QStringLiteral("无法启动"));
    QCOMPARE(child<QPlainTextEdit>("textDes")->toPlainText(), QStringLiteral("第一行\n第二行"));
    QVERIFY(tile(1)->isVisible());

    child<QPushButton>("btnSubmit")->click();
    // The first box is still in the list, so the end of the second submission shows as a count of
    // two.
    QVERIFY(QTest::qWaitFor([&] { return boxes.seen.size() == 2; }, 10000));
    QCOMPARE(boxes.seen.last(), QStringLiteral("提示|反馈提交完成"));
    // Still one upload after two submissions: the second post below reuses the address from the
    // first, 1.png.
    QCOMPARE(service->requestsTo(kUpload).size(), 1);
    const QJsonArray posts = service->requestsTo(kFeedback);
    QCOMPARE(posts.size(), 2);
    QCOMPARE(posts[1].toObject()["parts"].toArray()[2].toObject()["text"].toString(),
             service->base() + "/uploads/1.png");
    verifyCleared();
  }

  void overlayHelpers() {
    QWidget page;
    page.resize(300, 200);
    // With no overlay open, hiding reports false instead of failing, which lets cleanup call it
    // after every test.
    QVERIFY(!hideLoading());
    QVERIFY(!showLoading(nullptr));
    QVERIFY(showLoading(&page));
    QVERIFY(!showLoading(&page));  // one at a time
    QCOMPARE(currentLoading()->text(), QStringLiteral("正在加载，请稍候..."));
    // The overlay takes its size from the page, which was resized but never shown.
    QCOMPARE(currentLoading()->geometry(), QRect(0, 0, 300, 200));
    setLoadingText("x");
    QCOMPARE(currentLoading()->text(), QStringLiteral("x"));
    QVERIFY(hideLoading());
    QVERIFY(!currentLoading());
    setLoadingText("y");  // nothing open: nothing happens
  }
};

QTEST_MAIN(FeedbackTest)
#include "feedback_test.moc"
