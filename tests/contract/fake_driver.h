// The in-memory backend for the shell contract suite. Time is virtual and passes only when the
// suite lets it (the clock is in manual mode), so task sleeps wait until the application stops
// them or the suite moves time on.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "shell/fake/fake_shell.h"

namespace contract {

struct FakeDriver {
  static constexpr const char* kName = "fake";

  std::unique_ptr<shell::Builder> make_builder() {
    auto builder = std::make_unique<shell::fake::FakeBuilder>();
    builder->before_setup([](shell::fake::FakeApp& app) { app.fake_clock().set_manual(true); });
    return builder;
  }

  shell::BuildConfig config() { return {}; }

  // Turns the loop on the calling (event-loop) thread until `done` holds.
  bool run_until(shell::App& app, const std::function<bool()>& done) {
    return fake(app).pump_until(done, std::chrono::seconds(30));
  }

  // Moves virtual time on; timers that fall due run the next time the loop turns.
  void let_time_pass(shell::App& app, std::chrono::milliseconds d) {
    fake(app).fake_clock().advance(d);
  }

  // An exit request the program did not start (a signal, the session ending).
  void raise_system_exit_request(shell::App& app) { fake(app).simulate_system_exit_request(); }

  // The in-memory display blends until told otherwise.
  void without_blending(shell::Window& w) {
    dynamic_cast<shell::fake::FakeWindow&>(w).set_opacity_supported(false);
  }

 private:
  static shell::fake::FakeApp& fake(shell::App& app) {
    return dynamic_cast<shell::fake::FakeApp&>(app);
  }
};

using Driver = FakeDriver;

}  // namespace contract
