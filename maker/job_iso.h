#pragma once
// The package's ISO for one job: copied out of the package into a folder of
// the job's own (as "Morvask\Win10.iso"), listed with 7-Zip before the stick
// is touched, and removed with its folder when the object ends, however the
// job ended.
#include <cstdint>
#include <string>

#include "platform/job_folder.h"

class PackageReader;

class JobIso {
 public:
  // Copies and checks the ISO for a boot partition of `bootPartition` bytes
  // (0: as large as the ISO needs, the Windows XP path). MakeOk; else the
  // code, with the reason in platform::lastError(): MakePackageFailed when
  // 7-Zip cannot read it or it is not one a make can use (isoProblem),
  // MakeIsoUnpackFailed when 7-Zip is missing, MakeIsoExtractFailed when it
  // cannot be copied.
  int prepare(PackageReader& package, uint64_t bootPartition);
  const std::string& path() const { return path_; }
  uint64_t size() const { return size_; }

 private:
  platform::JobFolder folder_;
  std::string path_;
  uint64_t size_ = 0;
};

// The boot partition the Windows XP path gives an ISO of that size.
uint64_t xpBootPartitionSize(uint64_t isoSize);
