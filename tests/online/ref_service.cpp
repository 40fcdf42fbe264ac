/*
 * Runs a Python service as a child process, reads its port from the first output line, and then
 * talks to it over plain HTTP on 127.0.0.1. The rules a test sets and the requests it reads back
 * both go through call(), which opens a new socket each time, so the lasting state is the process
 * and port_. port_ stays 0 until startup succeeds, so ok() has to hold before the other methods
 * are of use. A separate helper works out the expected MAC text from sysfs.
 */
#include "ref_service.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QTest>
#include <map>

#include "online/service_settings.h"

RefService::RefService() {
  // Keeps the child's error output apart from the stream the port line is read from.
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start(QStringLiteral("python3"), {QStringLiteral(VOSTREL_REFSERVICE_SCRIPT), QStringLiteral("--port"),
                                             QStringLiteral("0"), QStringLiteral("--watch-stdin")});
  if (!process_.waitForStarted(10000)) return;
  // The line may arrive in pieces, so output is gathered until a newline shows up; the 10 s limit
  // applies to each wait, not to the whole loop.
  QByteArray out;
  while (!out.contains('\n') && process_.waitForReadyRead(10000)) out += process_.readAllStandardOutput();
  const QByteArray line = out.left(out.indexOf('\n')).trimmed();
  // "PORT 41873" gives 41873. Text that is not a number converts to 0, which ok() reports as a
  // failed start.
  if (line.startsWith("PORT ")) port_ = static_cast<quint16>(line.mid(5).toUInt());
}

RefService::~RefService() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.closeWriteChannel();  // the service stops when its input closes
  // Each stronger step follows only if the one before had no effect within 3 s, so the destructor
  // blocks for about 9 s at worst.
  if (!process_.waitForFinished(3000)) {
    process_.terminate();
    if (!process_.waitForFinished(3000)) {
      process_.kill();
      process_.waitForFinished(3000);
    }
  }
}

QString RefService::base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

void RefService::pointProgramHere() const {
  ServiceSettings s = ServiceSettings::builtIn();
  // With one base for all four, requests meant for different hosts land in the same record and
  // differ by path alone.
  s.apiBase = s.statsBase = s.uploadBase = s.siteOrigin = base();
  ServiceSettings::replaceForTesting(s);
}

// Returns only the reply's body; the status line and headers are dropped. A failed connection or a
// reply without a complete header gives an empty array.
QByteArray RefService::call(const QByteArray& method, const QString& path, const QByteArray& body) const {
  // A blocking socket: asking the service must not run the event loop under
  // the code being tested.
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), port_);
  if (!socket.waitForConnected(5000)) return QByteArray();
  QByteArray request = method + ' ' + path.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
  socket.write(request);
  QByteArray reply;
  // "Connection: close" makes the end of the connection the end of the reply, so no length is
  // parsed. A silence of 5 s also ends the loop.
  while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
    reply += socket.readAll();
  // Takes bytes still buffered when the peer closed, since the loop stops as soon as the state
  // changes.
  reply += socket.readAll();
  const int split = reply.indexOf("\r\n\r\n");
  return split < 0 ? QByteArray() : reply.mid(split + 4);
}

QJsonArray RefService::requests() const {
  // A failed call parses to a null document, whose array is empty, so it looks the same as no
  // requests.
  return QJsonDocument::fromJson(call("GET", QStringLiteral("/__requests"), QByteArray())).array();
}

QJsonArray RefService::requestsTo(const QString& path) const {
  QJsonArray out;
  for (const QJsonValue& r : requests())
    if (requestPath(r) == path) out.append(r);
  return out;
}

bool RefService::control(const QJsonObject& rule) const {
  // The service confirms with exactly "{}"; the empty result of a failed call therefore counts as
  // false.
  return call("POST", QStringLiteral("/__control"), QJsonDocument(rule).toJson(QJsonDocument::Compact)) == "{}";
}

bool RefService::answer(const QString& path, const QByteArray& jsonBody) const {
  QJsonObject rule{{"path", path}};
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(jsonBody, &error);
  // A body that is not JSON goes as text, so tests can send broken replies.
  if (error.error == QJsonParseError::NoError)
    rule.insert(QStringLiteral("body"), doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array()));
  else
    rule.insert(QStringLiteral("body"), QString::fromUtf8(jsonBody));
  return control(rule);
}

bool RefService::serve(const QString& path, const QByteArray& bytes, const QString& contentType) const {
  // Base64 carries arbitrary bytes, such as a picture's, unharmed through the JSON rule.
  return control({{"path", path},
                  {"body_b64", QString::fromLatin1(bytes.toBase64())},
                  {"content_type", contentType}});
}

bool RefService::reset() const { return call("POST", QStringLiteral("/__reset"), QByteArray()) == "{}"; }

bool RefService::waitFor(const std::function<bool(const QJsonArray&)>& pred, int timeoutMs) const {
  // Each check of pred fetches the whole record again; between checks the event loop runs, which
  // lets the code under test send its requests.
  return QTest::qWaitFor([&] { return pred(requests()); }, timeoutMs);
}

QString requestPath(const QJsonValue& request) { return request.toObject().value("path").toString(); }
QString requestQuery(const QJsonValue& request) { return request.toObject().value("query").toString(); }

QStringList requestPaths(const QJsonArray& requests) {
  QStringList out;
  for (const QJsonValue& r : requests) out << requestPath(r);
  return out;
}

QString expectedMacFromSysfs() {
  auto read = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
  };
  // Sorted by interface index, so begin() is the lowest one whatever order the directory listing
  // has.
  std::map<int, QString> byIndex;
  const QDir net(QStringLiteral("/sys/class/net"));
  for (const QString& name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QString dir = net.filePath(name) + QLatin1Char('/');
    // The file holds hex text: 0x1003 has bit 0x1 set and 0x8 clear, so it is up and no loopback,
    // while 0x9 is an interface that is up but is a loopback.
    const unsigned flags = read(dir + "flags").toUInt(nullptr, 16);
    const bool up = flags & 0x1, loopback = flags & 0x8;
    // Reading the carrier of an interface that is down fails and gives empty text, which counts as
    // not running.
    const bool running = read(dir + "carrier") == QLatin1String("1");
    if (up && running && !loopback) byIndex[read(dir + "ifindex").toInt()] = read(dir + "address");
  }
  if (byIndex.empty()) return QString();
  return byIndex.begin()->second.toUpper().remove(QLatin1Char(':'));
}
