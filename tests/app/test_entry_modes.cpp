// The program's command-line modes, run as the installer and uninstaller run
// it: the uninstall hand-over to a temporary copy, and switches that only
// look like the installer's.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

QString program() { return QCoreApplication::applicationDirPath() + QStringLiteral("/vostrel"); }

QProcessEnvironment environmentWithTemp(const QString& temp) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("TMPDIR"), temp);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  return env;
}

// Processes whose executable is the given file.
QList<qint64> processesRunning(const QString& executable) {
  QList<qint64> pids;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (!numeric) continue;
    const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(entry)).symLinkTarget();
    if (exe == executable) pids << pid;
  }
  return pids;
}

QByteArray commandLineOf(qint64 pid) {
  QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class EntryModesTest : public QObject {
  Q_OBJECT

 private slots:
  // "/uninstall" copies the program to the temporary folder, replacing an
  // old copy, starts the copy with "/uninstall_state" and ends with 0; what
  // follows it is never looked at.
  void uninstallHandsOver() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString copy = temp.filePath(QStringLiteral("uninstallStater.exe"));
    {
      QFile old(copy);
      QVERIFY(old.open(QIODevice::WriteOnly));
      old.write("an older copy");
    }

    // The statistics host the program was built with, played by the test.
    const QUrl statsHost(QStringLiteral(VOSTREL_STATS_BASE));
    if (statsHost.host() != QStringLiteral("127.0.0.1")) QSKIP("the program was built for a remote service");
    QTcpServer service;
    if (!service.listen(QHostAddress::LocalHost, static_cast<quint16>(statsHost.port(80))))
      QSKIP("the built-in service port is taken on this machine");
    // The copy is the test's own child's child: it goes at the end whatever happens.
    struct Reaper {
      QString exe;
      ~Reaper() {
        for (qint64 pid : processesRunning(exe)) ::kill(static_cast<pid_t>(pid), SIGKILL);
      }
    } reaper{copy};

    QProcess p;
    p.setProcessEnvironment(environmentWithTemp(temp.path()));
    p.setWorkingDirectory(temp.path());
    p.start(program(), {QStringLiteral("/uninstall"), QStringLiteral("/install")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);

    QFile a(program()), b(copy);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QVERIFY(a.readAll() == b.readAll());

    // The copy sends the uninstall report; answered, it ends by itself.
    QTRY_VERIFY_WITH_TIMEOUT(service.hasPendingConnections(), 15000);
    QTcpSocket* request = service.nextPendingConnection();
    QByteArray head;
    QTRY_VERIFY_WITH_TIMEOUT((head += request->readAll()).contains("\r\n\r\n"), 5000);
    QVERIFY2(head.startsWith("GET /api/soft/uboot/v1/uninstall/?mac="), head.constData());
    const QList<qint64> started = processesRunning(copy);
    QCOMPARE(started.size(), 1);
    QVERIFY(commandLineOf(started[0]).contains("/uninstall_state"));
    request->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    request->flush();
    QTRY_VERIFY_WITH_TIMEOUT(processesRunning(copy).isEmpty(), 20000);
  }

  // Switches in other letter case, with a dash or with more letters are not
  // the installer's: the window starts and nothing is handed over.
  void lookalikesStartTheWindow_data() {
    QTest::addColumn<QString>("argument");
    QTest::newRow("capitals") << "/UNINSTALL";
    QTest::newRow("dash") << "-uninstall";
    QTest::newRow("longer") << "/uninstall_states";
  }
  void lookalikesStartTheWindow() {
    QFETCH(QString, argument);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QProcess p;
    p.setProcessEnvironment(environmentWithTemp(temp.path()));
    p.setWorkingDirectory(temp.path());
    p.start(program(), {argument});
    QVERIFY(p.waitForStarted());
    // Still running after a while: the window's event loop, not a mode that ends.
    QVERIFY(!p.waitForFinished(1500));
    p.kill();
    QVERIFY(p.waitForFinished(10000));
    QVERIFY(!QFile::exists(temp.filePath(QStringLiteral("uninstallStater.exe"))));
  }
};

QTEST_GUILESS_MAIN(EntryModesTest)
#include "test_entry_modes.moc"
