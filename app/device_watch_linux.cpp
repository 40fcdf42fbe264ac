// Device changes on Linux: block-device events from udev (or straight from
// the kernel where no udev daemon runs), one signal per event.
#include <libudev.h>

#include <QFile>
#include <QSet>
#include <QSocketNotifier>
#include <cstring>

#include "app/device_watch.h"

namespace {

QByteArray sysfsValue(const char* device, const char* attribute) {
  QFile file(QStringLiteral("/sys/block/%1/%2").arg(QString::fromLatin1(device), QString::fromLatin1(attribute)));
  if (!file.open(QIODevice::ReadOnly)) return QByteArray();
  return file.readAll().trimmed();
}

// A loop device that shows a whole image (a virtual stick), as opposed to the
// window onto one partition that the disk layer sets up while it works.
bool isWholeImageLoop(const char* device) {
  const QByteArray backing = sysfsValue(device, "loop/backing_file");
  const QByteArray offset = sysfsValue(device, "loop/offset");
  return !backing.isEmpty() && (offset.isEmpty() || offset == "0");
}

}  // namespace

struct DeviceWatch::Impl {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  QSocketNotifier* notifier = nullptr;
  // Loop devices last seen holding a whole image: their release is a stick
  // leaving. Other loop traffic is the disk layer's own and is not news.
  QSet<QByteArray> stickLoops;

  ~Impl() {
    delete notifier;
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
  }

  bool matters(udev_device* device) {
    const char* type = udev_device_get_devtype(device);
    if (!type || std::strcmp(type, "disk") != 0) return false;  // partitions come with their disk
    const char* name = udev_device_get_sysname(device);
    if (!name) return false;
    if (std::strncmp(name, "loop", 4) != 0) return true;
    const QByteArray key(name);
    if (isWholeImageLoop(name)) {
      stickLoops.insert(key);
      return true;
    }
    return stickLoops.remove(key);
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
  for (int n = 0; n < 256; ++n) {
    const QByteArray name = "loop" + QByteArray::number(n);
    if (isWholeImageLoop(name.constData())) impl_->stickLoops.insert(name);
  }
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
