#include <windows.h>

#include <algorithm>
#include <memory>

#include "base/clock.h"

namespace shell::detail {

std::optional<bool> platform_sleep(std::chrono::milliseconds d, const std::stop_token& stop) {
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
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      const auto wait = static_cast<DWORD>(std::min<long long>(left.count(), 0x7FFFFFFF));
      if (::WaitForSingleObject(h, wait) == WAIT_OBJECT_0) break;
    }
    return !stop.stop_requested();
  }
  return std::nullopt;
}

}  // namespace shell::detail
