// Device changes on Linux: block-device events from udev (or straight from
// the kernel where no udev daemon runs), one signal per event about a disk
// that can be a stick.
#include <libudev.h>

#include <QFile>
#include <QSet>
#include <QSocketNotifier>
#include <cstring>
#include <string>

#include "app/device_watch.h"
#include "platform/virtual_stick.h"

struct DeviceWatch::Impl {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  QSocketNotifier* notifier = nullptr;
  // Disks last seen as possible sticks. A virtual stick's loop device is no
  // longer the layer's by the time its release is heard, so that release is
  // news only because the device is remembered here.
  QSet<QByteArray> stickDevices;

  ~Impl() {
    delete notifier;
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
  }

  // Other programs' loop devices and the layer's own partition windows come
  // and go all the time; none of them is a stick the list could show.
  bool matters(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    if (!type || std::strcmp(type, "disk") != 0) return false;  // partitions come with their disk
    const char* name = udev_device_get_sysname(device);
    const char* path = udev_device_get_devpath(device);
    if (!name) return false;
    const QByteArray key(name);
    if (platform::mayBeStickDevice(name, path ? std::string("/sys") + path : std::string())) {
      stickDevices.insert(key);
      return true;
    }
    return stickDevices.remove(key);
  }
};

DeviceWatch::DeviceWatch(QObject* parent) : QObject(parent), impl_(new Impl) {
  impl_->context = udev_new();
  if (!impl_->context) return;
  // Without a udev daemon its re-broadcast never comes; listen to the kernel.
  const bool daemon = QFile::exists(QStringLiteral("/run/udev/control"));
  impl_->monitor = udev_monitor_new_from_netlink(impl_->context, daemon ? "udev" : "kernel");
  if (!impl_->monitor) return;
  if (udev_monitor_filter_add_match_subsystem_devtype(impl_->monitor, "block", nullptr) < 0 ||
      udev_monitor_enable_receiving(impl_->monitor) < 0) {
    udev_monitor_unref(impl_->monitor);
    impl_->monitor = nullptr;
    return;
  }
  // Virtual sticks attached before the watch began.
  for (const std::string& name : platform::virtualStickDeviceNames())
    impl_->stickDevices.insert(QByteArray::fromStdString(name));
  impl_->notifier = new QSocketNotifier(udev_monitor_get_fd(impl_->monitor), QSocketNotifier::Read);
  connect(impl_->notifier, &QSocketNotifier::activated, this, [this] {
    while (udev_device* device = udev_monitor_receive_device(impl_->monitor)) {
      const bool news = impl_->matters(device);
      udev_device_unref(device);
      if (news) emit deviceChanged();
    }
  });
}

DeviceWatch::~DeviceWatch() = default;

bool DeviceWatch::isListening() const { return impl_->notifier != nullptr; }
