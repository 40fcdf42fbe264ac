#pragma once
// On Linux the window runs as the user and the disk engine as root in
// vostrel-engine-helper, which the window starts through pkexec the first
// time it needs it (the detailed stick list, a make, a reset) and which ends
// when the window closes. EngineClient holds that connection; HelperJob is
// the window's job interface over it, so the window drives a job in the
// helper exactly as it drives the maker in its own process.
#include <memory>
#include <string>
#include <vector>

#include "app/make_job.h"
#include "disk/usb_device_record.h"
#include "maker/engine_protocol.h"
#include "platform/engine_channel.h"

class JobLog;
class QZQVZere;

class EngineClient {
 public:
  // command: how the helper is started ("pkexec", the helper, its switches).
  explicit EngineClient(std::vector<std::string> command);
  ~EngineClient();

  // One request and its reply. A helper that does not run is started first;
  // one that cannot be started or reached answers as a refusal with why.
  engine::Reply ask(const engine::Request& request, const platform::PassedFile* file = nullptr);
  bool running();

  // The window's stick list: from the helper while it runs, or when sysfs
  // shows a USB stick it could detail; nothing, without asking for the
  // password, when no stick is there.
  int listSticks(UsbDeviceRecord* table, int capacity);
  // An image the user may write, presented by the helper as a virtual stick
  // (the window's demo and test switch); kept for a helper started again.
  int attachStick(const std::string& imagePath);

  // Whether the list the window shows came from the helper that runs now
  // (its disk numbers are that helper's); and that list's record of a disk.
  bool listIsFromTheRunningHelper() { return running() && listedGeneration_ == generation_; }
  bool listedRecord(int diskNumber, UsbDeviceRecord* record) const;

 private:
  bool start();
  // One request and its reply over the connection as it is.
  engine::Reply exchange(const engine::Request& request, const platform::PassedFile* file);

  std::vector<std::string> command_;
  platform::EngineChannel channel_;
  std::vector<std::string> images_;
  bool firstAnswer_ = false;
  int generation_ = 0;
  int listedGeneration_ = 0;
  std::vector<UsbDeviceRecord> listed_;
};

class HelperJob : public MakeJob {
 public:
  // packagePath: the package the window opens and hands over.
  HelperJob(EngineClient& client, std::string packagePath);
  ~HelperJob() override;

  void setDiskNumber(int number) override { diskNumber_ = number; }
  void setDriveLetter(char16_t letter) override { driveLetter_ = letter; }
  int startMake(bool standard) override;
  int startReset() override;
  int poll(int* percent, std::string* stepText, int* resultCode, std::string* reason) override;
  // The log this process keeps of the latest job.
  std::string logPath() const override { return logPath_; }

  // Why the last start was refused (empty after a start).
  const std::string& startRefusal() const { return startRefusal_; }

 private:
  int start(const engine::Request& request, const platform::PassedFile* file, const std::string& kind,
            const std::string& what);
  // The disk the window aims at, as the running helper numbers it; -1 when
  // the stick is not the one the window listed.
  int targetDisk();

  EngineClient& client_;
  std::string packagePath_;
  int diskNumber_ = -1;
  char16_t driveLetter_ = 0;
  std::string startRefusal_;
  // The job's log, written by this process (the user's) from the helper's reports.
  std::unique_ptr<JobLog> log_;
  std::string logPath_;
  std::string lastStep_;
  int lastPercent_ = -1;
};

// The window as the user: its stick list and its jobs go to the helper.
void handDiskWorkToHelper(QZQVZere& window, EngineClient& client, HelperJob& job);
