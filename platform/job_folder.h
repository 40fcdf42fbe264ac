#pragma once
// A private folder made for one job's temporary files (the ISO a make copies
// out of its package, the trees it unpacks). It has a name of its own, made
// new for the job, no one else may write it, and it goes away with
// everything in it when the object ends, however the job ended. On Linux it
// lies in the process's run directory (root's, 0700), so what a crashed run
// leaves is removed at the next start; on Windows in the user's temporary
// folder.
#include <memory>
#include <string>

#include "platform/files.h"

namespace platform {

class JobFolder {
 public:
  JobFolder();
  ~JobFolder();
  JobFolder(JobFolder&&) noexcept;
  JobFolder& operator=(JobFolder&&) noexcept;
  JobFolder(const JobFolder&) = delete;
  JobFolder& operator=(const JobFolder&) = delete;

  // A new folder for a job of that kind ("make", "verify"); not made, with
  // lastError(), when it cannot be.
  static JobFolder make(const std::string& kind);
  bool isMade() const;
  // Its path, with a trailing separator; empty when not made.
  std::string path() const;
  // A new file below the folder, "Morvask\Win10.iso" with its folders made;
  // opened for reading and writing. Never an existing file, never reached
  // through a link. Not open, with lastError(), otherwise.
  FileHandle createFile(const std::string& name);
  // Removes the folder and what is in it now; also done when it ends.
  void remove();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
