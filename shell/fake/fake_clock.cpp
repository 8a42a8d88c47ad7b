// The in-memory backend: virtual time.
#include "shell/fake/fake_shell.h"

#include <chrono>
#include <mutex>

namespace shell::fake {

// ---------------------------------------------------------------- clock

FakeClock::FakeClock() : start_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}

// Virtual time: it moves only through advance() and through sleeps in automatic mode.
std::chrono::steady_clock::time_point FakeClock::now() {
  std::lock_guard lock(m_);
  return start_ + elapsed_;
}

std::int64_t FakeClock::unix_seconds() {
  std::lock_guard lock(m_);
  return unix_base_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

// Each request is recorded, even one already stopped. In automatic mode the sleep moves time on
// and returns at once; in manual mode the thread blocks until advance() has covered d. False means
// the stop came first.
bool FakeClock::sleep_for(std::chrono::milliseconds d, std::stop_token stop) {
  std::unique_lock lock(m_);
  sleeps_.push_back(d);
  if (stop.stop_requested()) return false;
  if (!manual_) {
    elapsed_ += d;
    cv_.notify_all();
    return true;
  }
  const auto until = elapsed_ + d;
  ++sleepers_;
  cv_.notify_all();
  // The wait returns the predicate's value, so a sleep whose time has come is true even if a stop
  // was also requested.
  const bool woke = cv_.wait(lock, stop, [&] { return elapsed_ >= until || !manual_; });
  --sleepers_;
  cv_.notify_all();
  return woke || !stop.stop_requested();
}

void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(m_);
  elapsed_ += d;
  cv_.notify_all();
}

// Subtracts what has elapsed so that the reading becomes s now: with 90 s elapsed, s = 1000 stores
// 910.
void FakeClock::set_unix_seconds(std::int64_t s) {
  std::lock_guard lock(m_);
  unix_base_ = s - std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

// Switching to automatic releases blocked sleepers without moving time.
void FakeClock::set_manual(bool manual) {
  std::lock_guard lock(m_);
  manual_ = manual;
  cv_.notify_all();
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(m_);
  return sleeps_;
}

std::chrono::milliseconds FakeClock::elapsed() const {
  std::lock_guard lock(m_);
  return elapsed_;
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard lock(m_);
  return sleepers_;
}

// Waits in real time, so a test can be sure a thread is blocked before it advances the clock.
bool FakeClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_bound) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, real_bound, [&] { return sleepers_ >= n; });
}

bool FakeClock::wait_for_sleeps(std::size_t n, std::chrono::milliseconds real_bound) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, real_bound, [&] { return sleeps_.size() >= n && sleepers_ >= 1; });
}

}  // namespace shell::fake
