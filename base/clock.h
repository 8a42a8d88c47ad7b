// Time, injectable: the application's clock (the real one, or the in-memory shell's virtual
// one), which the task runner's sleeps and the delayed closures go by.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>

namespace shell {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  // Wall-clock seconds since 1970-01-01 UTC (may be negative if the clock is wrong).
  virtual std::int64_t unix_seconds() = 0;
  // Waits `d`, or less when `stop` is requested meanwhile; answers false when the wait ended
  // because of `stop`.
  virtual bool sleep_for(std::chrono::milliseconds d, std::stop_token stop) = 0;
  // Waits `d`; nothing ends it early.
  void sleep_for(std::chrono::milliseconds d) { (void)sleep_for(d, std::stop_token{}); }
};

// The real clock.
Clock& system_clock();

namespace detail {
// The real clock's sleep where the system has a better wait than the standard library's
// (clock_posix.cpp, clock_windows.cpp): whether the sleep ran its whole length, or nothing when
// the portable wait is to be used.
std::optional<bool> platform_sleep(std::chrono::milliseconds d, const std::stop_token& stop);
}  // namespace detail

}  // namespace shell
