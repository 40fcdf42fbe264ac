#pragma once
// What a pulled plug may leave of a recorded job, and the images that show it.
//
// A crash image is the start image with some of the recorded writes applied:
//   - at a flush: every write before it;
//   - cut in order: every write before a chosen write;
//   - volatile cache: every write before the last flush ahead of the cut, and
//     of the writes between that flush and the cut each kept or dropped at random;
//   - torn: cut in order, and the write at the cut landed up to a 4 KiB
//     boundary inside it.
// Cases are drawn from a seed, so a failing case is made again from the seed
// and the job's name, which every case's description carries.
#include <cstdint>
#include <string>
#include <vector>

namespace crashtest {

struct Event {
  bool flush = false;
  uint64_t offset = 0;    // a write's place on the stick
  uint64_t length = 0;    // its bytes
  uint64_t logData = 0;   // where its bytes lie in the log
};

class Recording {
 public:
  explicit Recording(const std::string& logPath);
  const std::string& error() const { return error_; }
  const std::string& logPath() const { return logPath_; }
  const std::vector<Event>& events() const { return events_; }
  size_t writes() const;
  size_t flushes() const;

 private:
  std::string logPath_, error_;
  std::vector<Event> events_;
};

struct CrashCase {
  std::string description;     // seed, job and cut, enough to make it again
  std::vector<size_t> applied; // event indices of the writes that landed, in order
  size_t torn = SIZE_MAX;      // event index of a write that landed in part
  uint64_t tornBytes = 0;      // how much of it
};

// Every flush point (and the end of the job), then `randomCuts` cuts drawn
// from seed, each in order, with a volatile cache or torn. Images the same
// as an earlier case's are left out.
std::vector<CrashCase> planCrashes(const Recording& job, const std::string& jobName, int randomCuts,
                                   uint64_t seed);

// The start image copied to `out` with the case's writes applied; "" or why not.
std::string buildCrashImage(const Recording& job, const std::string& startImage, const CrashCase& c,
                            const std::string& out);

}  // namespace crashtest
