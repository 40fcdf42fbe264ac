#pragma once
// Listeners of one kind of announcement, added and removed by id; called one
// at a time, in the order they were added, under the list's lock (a listener
// must not add or remove listeners itself).
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

template <typename Listener>
class ListenerList {
 public:
  int add(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.emplace_back(nextId_, std::move(listener));
    return nextId_++;
  }

  void remove(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it)
      if (it->first == id) {
        listeners_.erase(it);
        return;
      }
  }

  template <typename Event>
  void announce(const Event& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : listeners_) entry.second(event);
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<int, Listener>> listeners_;
  int nextId_ = 1;
};

}  // namespace platform
