#pragma once
// Tells the window that the set of disks may have changed. On Windows the
// window hears WM_DEVICECHANGE itself (nativeEvent) and this watch stays
// silent; on Linux it listens to the kernel's block-device events.
#include <QObject>
#include <memory>

class DeviceWatch : public QObject {
  Q_OBJECT
 public:
  explicit DeviceWatch(QObject* parent = nullptr);
  ~DeviceWatch() override;

  bool isListening() const;

 signals:
  // Once per event, like one WM_DEVICECHANGE notice.
  void deviceChanged();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
