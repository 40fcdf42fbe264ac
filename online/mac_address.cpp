/*
 * Copies the platform's interface data into plain structs, from which macTextOf picks one, so the
 * choice itself needs no real network hardware.
 */
#include "online/mac_address.h"

#include <QNetworkInterface>

QString macTextOf(const QVector<InterfaceFacts>& interfaces) {
  for (const InterfaceFacts& i : interfaces) {
    if (i.up && i.running && !i.loopback) {
      // "00:1a:2b:3c:4d:5e" becomes "001A2B3C4D5E"; only colons are removed.
      QString text = i.hardwareAddress.toUpper();
      text.remove(QLatin1Char(':'));
      return text;
    }
  }
  return QString();
}

QVector<InterfaceFacts> machineInterfaces() {
  QVector<InterfaceFacts> out;
  for (const QNetworkInterface& ni : QNetworkInterface::allInterfaces()) {
    InterfaceFacts f;
    const QNetworkInterface::InterfaceFlags flags = ni.flags();
    f.up = flags.testFlag(QNetworkInterface::IsUp);
    f.running = flags.testFlag(QNetworkInterface::IsRunning);
    f.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
    f.hardwareAddress = ni.hardwareAddress();
    out.push_back(f);
  }
  return out;
}
