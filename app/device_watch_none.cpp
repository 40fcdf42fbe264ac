// Platforms whose device changes reach the window another way.
#include "app/device_watch.h"

struct DeviceWatch::Impl {};

DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent) {}
DeviceWatch::~DeviceWatch() = default;
bool DeviceWatch::isListening() const { return false; }
