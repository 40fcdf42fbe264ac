// The window started without the rights to open disks: it says so, and on
// yes starts itself again through pkexec with its own arguments. The Debian
// package test sees the installed window do this as an unprivileged user.
#include <QDir>
#include <QtTest>
#include <cstdlib>

#include "app/rights_prompt.h"
#include "window_test_support.h"

namespace {

const QString kNoRights = QStringLiteral("需要管理员权限：请用 pkexec 或 sudo 运行");
const QString kProgram = QStringLiteral("/opt/somewhere/vostrel");

struct Started {
  QString program;
  QStringList arguments;
  int calls = 0;
};

ProgramStarter recorder(Started& s, bool succeeds) {
  return [&s, succeeds](const QString& program, const QStringList& arguments) {
    s.program = program;
    s.arguments = arguments;
    ++s.calls;
    return succeeds;
  };
}

}  // namespace

Q_DECLARE_METATYPE(QMessageBox::StandardButton)

class RightsPromptTest : public QObject {
  Q_OBJECT

 private slots:
  void answers_data() {
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("starts");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("boxes");
    QTest::newRow("yes, pkexec starts") << QMessageBox::Yes << true << 0 << 1;
    QTest::newRow("yes, pkexec missing") << QMessageBox::Yes << false << 1 << 2;
    QTest::newRow("no") << QMessageBox::No << true << 1 << 1;
  }
  void answers() {
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, starts);
    QFETCH(int, status);
    QFETCH(int, boxes);
    BoxAnswerer hand;
    hand.queue(answer);
    Started started;
    QCOMPARE(offerRestartWithRights(kProgram, {}, recorder(started, starts)), status);

    QCOMPARE(hand.seen().size(), boxes);
    const BoxAnswerer::Box& ask = hand.seen()[0];
    QCOMPARE(ask.title, QStringLiteral("提示"));
    QCOMPARE(ask.text, kNoRights);
    QCOMPARE(ask.buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(ask.defaultButton, QMessageBox::Yes);
    if (boxes == 2) QVERIFY(hand.seen()[1].text.contains(kNoRights));
    QCOMPARE(started.calls, answer == QMessageBox::Yes ? 1 : 0);
    if (started.calls) QCOMPARE(started.program, QStringLiteral("pkexec"));
  }

  // pkexec starts in another folder: an image named relative to this one
  // must still be the same file. Outside its package folder the program has
  // no policy that keeps the display, so env hands it over.
  void commandKeepsArgumentsAndDisplay() {
    qputenv("DISPLAY", ":7");
    qunsetenv("XAUTHORITY");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const QStringList command = restartCommand(
        kProgram, {QStringLiteral("--stick-image"), QStringLiteral("sticks/a.img"),
                   QStringLiteral("--windows-xp"), QStringLiteral("--stick-image"),
                   QStringLiteral("/abs/b.img")});
    const QStringList expected{QStringLiteral("pkexec"),
                               QStringLiteral("env"),
                               QStringLiteral("DISPLAY=:7"),
                               QStringLiteral("QT_QPA_PLATFORM=offscreen"),
                               kProgram,
                               QStringLiteral("--stick-image"),
                               QDir::current().absoluteFilePath(QStringLiteral("sticks/a.img")),
                               QStringLiteral("--windows-xp"),
                               QStringLiteral("--stick-image"),
                               QStringLiteral("/abs/b.img")};
    QCOMPARE(command, expected);
  }
};

QTEST_MAIN(RightsPromptTest)
#include "test_rights_prompt.moc"
