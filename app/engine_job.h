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

  // The window's stick list, as the user's process sees the sticks
  // (platform/seen_sticks.h): the helper is not asked, so a plugged stick
  // asks for no password. Virtual sticks are listed when this window's
  // helper attached them; the images the window presents need the helper
  // to run, which is started for them (again) when it does not.
  int listSticks(UsbDeviceRecord* table, int capacity);
  std::vector<UsbDeviceRecord> sticksNow();
  // An image the user may write, presented by the helper as a virtual stick
  // (the window's demo and test switch); kept for a helper started again.
  int attachStick(const std::string& imagePath);

  // Why the helper could not be started the last time, when no rights were
  // given (no policy authority, no agent, the dialog dismissed, the password
  // refused), in the user's words with what to do; empty otherwise.
  std::string rightsProblem() const;
  // Asks for the rights again (the user pressed a button): starts the
  // helper, attaching the images that waited for it. True when it runs.
  bool askRightsAgain();

 private:
  bool start();
  // One request and its reply over the connection as it is.
  engine::Reply exchange(const engine::Request& request, const platform::PassedFile* file);

  std::vector<std::string> command_;
  platform::EngineChannel channel_;
  std::vector<std::string> images_;
  // Images to attach once the helper runs: the rights were refused.
  std::vector<std::string> pending_;
  platform::RightsRefusal refusal_ = platform::RightsRefusal::NotRefused;
  bool firstAnswer_ = false;
};

class HelperJob : public MakeJob {
 public:
  // packagePath: the package the window opens and hands over.
  HelperJob(EngineClient& client, std::string packagePath);
  ~HelperJob() override;

  // The stick as the window's list showed it; the helper finds it again in
  // its own listing and decorates the volume that listing names.
  void setStick(const StickChoice& stick) override;
  StartResult startMake(bool standard) override;
  StartResult startReset() override;
  JobState poll(int* percent, std::string* stepText, int* resultCode, std::string* reason) override;
  // The log this process keeps of the latest job.
  std::string logPath() const override { return logPath_; }
  bool leftStickUntouched() const override { return untouched_; }
  platform::FailureKind failureKind() const override { return kind_; }
  std::string packageProblem() const override;

  // Why the last start was refused (empty after a start).
  std::string startRefusal() const override { return startRefusal_; }

 private:
  StartResult start(const engine::Request& request, const platform::PassedFile* file, const std::string& kind,
            const std::string& what);
  // The stick the user confirmed, where the system shows it now (a virtual
  // stick attached again has another device, the same image file); empty
  // when that stick is not there, or not alone, any more. The helper checks
  // it again.
  StickChoice targetStick();

  EngineClient& client_;
  std::string packagePath_;
  StickChoice target_;
  std::string startRefusal_;
  // The job's log, written by this process (the user's) from the helper's reports.
  std::unique_ptr<JobLog> log_;
  std::string logPath_;
  std::string lastStep_;
  int lastPercent_ = -1;
  bool untouched_ = false;  // as the latest poll's reply said
  platform::FailureKind kind_ = platform::FailureKind::Unknown;  // the same
};

// The window as the user: its stick list and its jobs go to the helper.
void handDiskWorkToHelper(QZQVZere& window, EngineClient& client, HelperJob& job);
