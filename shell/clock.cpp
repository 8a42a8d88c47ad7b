#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "shell/clock.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace shell {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_seconds() override {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
  using Clock::sleep_for;
  bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) override {
#ifdef _WIN32
    // An event the stop request sets, waited on with a relative timeout: this runtime's timed
    // condition-variable waits go through the wall clock (it has no wait on a steady clock), so a
    // system time set back would stretch the sleep.
    struct CloseEvent {
      void operator()(HANDLE h) const { ::CloseHandle(h); }
    };
    std::unique_ptr<void, CloseEvent> event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (event) {
      HANDLE h = event.get();
      std::stop_callback wake(stop, [h] { ::SetEvent(h); });
      const auto deadline = std::chrono::steady_clock::now() + d;
      while (!stop.stop_requested()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        const auto wait = static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF));
        if (::WaitForSingleObject(h, wait) == WAIT_OBJECT_0) break;
      }
      return !stop.stop_requested();
    }
#endif
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Nothing notifies `cv` but a stop request: the wait ends at the time or at the stop.
    (void)cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace shell
