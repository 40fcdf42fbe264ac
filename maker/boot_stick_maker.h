#pragma once
// The window's one make and reset controller: its settings, the starts and
// the poll. The poll only reads: a job ends (and dresses the stick's volume)
// on its own thread, or for Windows XP in the tool's state machine.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "maker/job_state.h"
#include "maker/stick_choice.h"
#include "platform/failure_kind.h"

class JobLog;
class XpJob;

class BootStickMaker {
 public:
  BootStickMaker();
  ~BootStickMaker();

  // The stick the user chose. Each start finds it again in the engine's own
  // listing and refuses, before anything is written, a stick that is no
  // longer the one chosen; the job then works on the stick as listed now.
  void setStick(const StickChoice& stick) { stick_ = stick; }
  // The package; by default "ZQV" beside the executable. shownName: the
  // package as the user named it, when path is another name of the same
  // file (a descriptor held: "/proc/self/fd/3"); reasons and logs say it,
  // nothing opens it.
  void setArchivePath(const std::string& path, const std::string& shownName = std::string()) {
    archivePath_ = path;
    archiveName_ = shownName;
  }
  // The Windows XP formatting tool; by default "ZQV.dll" beside the executable.
  void setToolPath(const std::string& path) { toolPath_ = path; }
  const StickChoice& stick() const { return stick_; }
  const std::string& archivePath() const { return archivePath_; }
  // The package in words: as the user named it, else its path.
  const std::string& archiveName() const { return archiveName_.empty() ? archivePath_ : archiveName_; }
  const std::string& toolPath() const { return toolPath_; }

  StartResult startMake(bool standard);
  StartResult startReset();
  // Null outputs are skipped. reason: why the job failed (empty while it has
  // not), for a caller that asks.
  JobState poll(int* percent, std::string* stepText, int* resultCode, std::string* reason = nullptr);
  // The log of the latest job, for a user who wants to see or send it; empty
  // when none was written.
  std::string jobLogPath() const;
  // Whether the Windows XP tool of the latest job still runs.
  bool xpToolRunning() const;
  // Whether the latest job, once ended, left the stick as the user had it:
  // its report says it was refused before its first write (no package, no
  // room, the stick in use elsewhere) or never held the stick. False while
  // it runs, and for a Windows XP job (the tool formats the stick itself).
  bool leftStickUntouched() const;
  // The kind of fault the latest job, once ended, failed with (its report's);
  // Unknown while it runs, after a success, and for a Windows XP job.
  platform::FailureKind failureKind() const;

 private:
  // Starts the Windows XP tool with its job log.
  StartResult startXpJob(const std::string& kind, const std::string& what, const std::string& commandLine,
                         std::unique_ptr<XpJob> job);

  // The chosen stick found again, for the start that is under way: false,
  // with the job refused and ended (its log says why), when it is not there.
  bool findStick(const std::string& kind, UsbDeviceRecord* stick);

  StickChoice stick_;
  std::string toolPath_;
  std::string archivePath_;
  std::string archiveName_;
  // The latest Windows XP job and its log (none once the job ended).
  std::unique_ptr<XpJob> xpJob_;
  std::unique_ptr<JobLog> xpLog_;
};

// Sets the status block to running and runs the procedure on a detached worker
// thread. False, with the block ended again, when no thread could be started.
bool startWorker(std::function<void()> procedure);

// Worker procedures, each run on its own detached thread. The package is the
// maker's archivePath (normally "ZQV" beside the executable), named in words
// as packageName. The stick's
// data volume as the job left it is dressed when the job ends, unless the
// job left the stick untouched. A lossless make leaves the user's volume as the shrink
// left it: ntfs-3g writes a volume's records and their mirror without a
// journal, and a plug pulled between them leaves a volume that no longer
// mounts.
void runStandardMake(int diskNumber, const std::string& archivePath, const std::string& packageName);
void runLosslessMake(int diskNumber, const std::string& archivePath, const std::string& packageName);
void runReset(int diskNumber);
