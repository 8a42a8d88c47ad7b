// The event loop as the engine tests drive it: the test's own thread is the event-loop thread
// and turns the loop itself, also while a worker thread makes the calls that must come from
// off the loop.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <utility>

#include "shell/gtk/rules.h"

namespace engine_test {

inline constexpr std::chrono::milliseconds kLoopBound = std::chrono::seconds(30);

// Turns the event loop until `done` holds or `bound` passes; answers `done()`.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds bound = kLoopBound) {
  return shell::gtk::pump_until(done, bound);
}

// Runs `fn` on a worker thread while this (event-loop) thread keeps the loop turning; answers
// what `fn` answered.
template <class F>
auto on_worker(F fn) -> decltype(fn()) {
  auto done = std::async(std::launch::async, std::move(fn));
  pump_until(
      [&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
  return done.get();
}

}  // namespace engine_test
