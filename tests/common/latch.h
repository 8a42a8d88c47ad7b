// A point where threads of a test wait until the test lets them on: a hook or a task that must
// still be running while the test looks at something.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace test_support {

class Latch {
 public:
  // Blocks until release(); marks that a thread got here first.
  void wait() {
    entered_ = true;
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return open_; });
  }
  // Lets every waiting thread on, and every later one straight through.
  void release() {
    {
      std::lock_guard lock(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Whether a thread has reached wait().
  bool entered() const { return entered_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<bool> entered_{false};
};

}  // namespace test_support
