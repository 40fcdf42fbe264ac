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
  bool isHeld() const;
  void release();

 private:
  std::shared_ptr<void> claim_;
};

}  // namespace platform
