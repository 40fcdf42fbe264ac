#pragma once
// Runs the reference service (tests/refservice) on an ephemeral loopback port
// for one test and stops it again, also when the test fails: the destructor
// stops it, and the service ends by itself when this process's end closes its
// standard input.
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <functional>

class RefService {
 public:
  RefService();
  ~RefService();
  RefService(const RefService&) = delete;
  RefService& operator=(const RefService&) = delete;

  bool ok() const { return port_ != 0; }
  quint16 port() const { return port_; }
  QString base() const;  // "http://127.0.0.1:<port>"

  // Points every host of the program's settings at this service.
  void pointProgramHere() const;

  // Recorded requests in arrival order; optionally only those to one path.
  QJsonArray requests() const;
  QJsonArray requestsTo(const QString& path) const;
  // Makes a path fail, drop, hang, wait or answer with a body (see refservice.py).
  bool control(const QJsonObject& rule) const;
  bool answer(const QString& path, const QByteArray& jsonBody) const;
  // Answers path with exactly these bytes (pages, pictures).
  bool serve(const QString& path, const QByteArray& bytes,
             const QString& contentType = QStringLiteral("application/octet-stream")) const;
  bool reset() const;

  // Spins the event loop until pred holds for the recorded requests.
  bool waitFor(const std::function<bool(const QJsonArray&)>& pred, int timeoutMs = 10000) const;

 private:
  QByteArray call(const QByteArray& method, const QString& path, const QByteArray& body) const;
  QProcess process_;
  quint16 port_ = 0;
};

// Helpers over one recorded request.
QString requestPath(const QJsonValue& request);
QString requestQuery(const QJsonValue& request);
QStringList requestPaths(const QJsonArray& requests);

// The MAC text expected in the statistics reports, computed from sysfs:
// the first interface (by index) that is up, has its carrier and is not a
// loopback; upper-case hex without separators.
QString expectedMacFromSysfs();
