#pragma once
// A job's hold of its stick, taken before the job's first write and kept to
// its end. Taking it unmounts what other programs have mounted of the stick
// (as Windows locks and dismounts a disk's volumes), and while it lasts no
// other job, of this program or another, writes the stick. A stick that
// cannot be freed, or that another job holds, is refused with the reason in
// lastError(), and nothing on it has been written.
#include <memory>

namespace platform {

class StickHold {
 public:
  StickHold();
  ~StickHold();
  StickHold(StickHold&&) noexcept;
  StickHold& operator=(StickHold&&) noexcept;
  StickHold(const StickHold&) = delete;
  StickHold& operator=(const StickHold&) = delete;

  static StickHold acquire(int diskNumber);
  // The same hold for a repair the user did not ask for (an interrupted
  // make put right): a stick that anything else uses or mounts is refused
  // as it is, nothing of it unmounted.
  static StickHold acquireIfUnused(int diskNumber);
  bool isHeld() const;
  void release();

 private:
  std::shared_ptr<void> claim_;
};

// True when the stick a job of this thread holds (or held last) has gone
// away: pulled out, its device gone from the system. A fault seen on the
// stick a moment ago may come before the system has finished taking the
// device away: a real stick is then watched up to graceMs longer.
bool heldStickRemoved(unsigned graceMs);

}  // namespace platform
