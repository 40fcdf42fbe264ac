#pragma once
// The window's one make and reset controller: target, start, poll, decoration.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class JobIso;
class JobLog;
class XpToolPipe;

class BootStickMaker {
 public:
  BootStickMaker();
  ~BootStickMaker();

  void setDiskNumber(int number) { diskNumber = number; }
  void setDriveLetter(char16_t letter) { driveLetter = letter; }

  // 1 when a job was started, -1 when none could be.
  int startMake(bool standard);
  int startReset();
  // 0 running, 1 ended without failure, -1 failed. Null outputs are skipped.
  // reason: why the job failed (empty while it has not), for a caller that
  // asks.
  int poll(int* percent, std::string* stepText, int* resultCode, std::string* reason = nullptr);
  // The log of the latest job, for a user who wants to see or send it; empty
  // when none was written.
  std::string jobLogPath() const;
  // Whether a failed job left the stick as the user had it: refused before
  // its first write (no package, no room, the stick in use elsewhere).
  static bool leftStickUntouched(int resultCode, const std::string& reason);
  // Whether the job's reason says another program held the stick.
  static bool stickWasInUse(const std::string& reason);
  // Dresses the volume of driveLetter, only while it is a volume of the
  // stick other than its UEFI boot partition.
  void decorateVolume();
  bool letterIsDataVolume() const;

  int diskNumber = -1;
  char16_t driveLetter = 0;
  std::string toolPath;     // executable directory + "ZQV.dll"
  std::string archivePath;  // executable directory + "ZQV"

  // Windows XP path.
  uint32_t toolPid = 0;
  std::shared_ptr<XpToolPipe> toolPipe;  // the tool's output; none once judged
  std::shared_ptr<JobLog> xpLog;          // the running tool job's log; none once judged
  std::shared_ptr<JobIso> xpIso;          // a make's checked ISO, for phase two
  bool xpMakes = false;                   // the running tool job is a make, not a reset

 private:
  // A lossless make leaves the user's volume as the shrink left it: ntfs-3g
  // writes a volume's records and their mirror without a journal, and a plug
  // pulled between them leaves a volume that no longer mounts.
  bool dressesVolume_ = true;

  // Starts the Windows XP tool with its job log; what startXpTool returns.
  int startXpJob(const std::string& kind, const std::string& what, const std::string& commandLine);
};

// Sets the status block to running and runs the procedure on a detached worker
// thread. False, with the block ended again, when no thread could be started.
bool startWorker(std::function<void()> procedure);

// Worker procedures, each run on its own detached thread. The package is the
// maker's archivePath (normally "ZQV" beside the executable).
void runStandardMake(int diskNumber, const std::string& archivePath);
void runLosslessMake(int diskNumber, const std::string& archivePath);
void runReset(int diskNumber);
