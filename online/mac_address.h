#pragma once
// The MAC text that identifies this machine in the statistics reports.
#include <QString>
#include <QVector>

struct InterfaceFacts {
  bool up = false;
  bool running = false;
  bool loopback = false;
  QString hardwareAddress;  // as the platform gives it, "00:1a:2b:..."
};

// Hardware address of the first interface that is up, running and not a
// loopback, as upper-case hex digit pairs without separators; empty when none
// qualifies. The search stops at the first qualifying interface even when its
// address is empty.
QString macTextOf(const QVector<InterfaceFacts>& interfaces);

// The machine's interfaces in the order the platform lists them.
QVector<InterfaceFacts> machineInterfaces();
