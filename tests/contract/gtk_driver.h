// The desktop backend for the shell contract suite, under Xvfb with a private session bus
// (tests/run-x11.sh). Time is real: letting it pass turns the loop for that long.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/gtk/rules.h"
#include "shell/shell.h"

namespace contract {

struct GtkDriver {
  static constexpr const char* kName = "gtk";

  std::unique_ptr<shell::Builder> make_builder() {
    static char arg0[] = "contract-test";
    static char* argv[] = {arg0, nullptr};
    return shell::make_platform_builder(1, argv);
  }

  // Each application has an identifier of its own, so no two ever meet on the session bus.
  shell::BuildConfig config() {
    static std::atomic<int> serial{0};
    shell::BuildConfig c;
    c.product_name = "Zelvio Drive";
    c.identifier = "com.zelvio.contract-test" + std::to_string(++serial);
    c.page_assets["/index.html"] = "<!doctype html><html><body>start</body></html>";
    return c;
  }

  bool run_until(shell::App&, const std::function<bool()>& done) {
    return shell::gtk::pump_until(done, std::chrono::seconds(30));
  }

  void let_time_pass(shell::App&, std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    (void)shell::gtk::pump_until([&] { return std::chrono::steady_clock::now() >= until; },
                                 d + std::chrono::seconds(30));
  }

  // A real signal: the backend turns SIGTERM into an exit request on its loop.
  void raise_system_exit_request(shell::App&) { kill(getpid(), SIGTERM); }
  // Xvfb has no compositing manager: no window is ever blended there.
  void without_blending(shell::Window&) {}
};

using Driver = GtkDriver;

}  // namespace contract
