#pragma once
// The plain-text log of one make or reset, in the user's data folder for the
// program: the steps with their times, the outside programs run with their
// arguments, exit codes and last lines of output, and at the end the reason
// of a failure, as the job's last lines. The newest kKeptJobLogs stay.
#include <memory>
#include <string>

class PackageReader;

constexpr int kKeptJobLogs = 20;

class JobLog {
 public:
  // kind: "make" or "reset"; what: what the job was asked to do (the disk,
  // the package). Listens to the job and to the programs the layer runs
  // until the job failed or ended.
  JobLog(const std::string& kind, const std::string& what);
  ~JobLog();
  JobLog(const JobLog&) = delete;
  JobLog& operator=(const JobLog&) = delete;

  // Empty when the folder or the file could not be made.
  std::string path() const;
  // For a job that no worker runs (no stick to work on, the Windows XP
  // tool): its failure with the reason, or its end, closes the log as a
  // worker's would.
  void fail(const std::string& reason);
  void fail(int resultCode, const std::string& reason);
  void finish();

  struct State;

 private:
  std::shared_ptr<State> state_;
  int listenerId_ = 0;
  int programListenerId_ = 0;
};

// The lines that name what a job works on, for `what` above:
// "stick: disk 1, /dev/sdb, SanDisk Cruzer Blade, 14.32 GiB" (an image's path
// for a virtual stick), read now, leaving the layer's error as it was; and
// "package: /usr/lib/vostrel/ZQV, format 1.6, 2 members, 12.01 MiB" from the
// package the job opened (a job opens its package once).
std::string stickLogLine(int diskNumber);
// The package line is read from the job's own reader, so that the job opens
// its package once: openError is why it could not be opened when it is not open.
std::string packageLogLine(const std::string& packagePath, const PackageReader& opened,
                           const std::string& openError);

// The log of the latest job of this process; empty when it wrote none.
std::string lastJobLogPath();
