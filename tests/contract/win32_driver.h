// The Windows backend for the shell contract suite, under Wine (headless: the windows are real
// Win32 windows of Wine's null display). Time is real: letting it pass turns the loop for that
// long.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "shell/shell.h"
#include "shell/win32/pump.h"

namespace contract {

struct Win32Driver {
  static constexpr const char* kName = "win32";

  std::unique_ptr<shell::Builder> make_builder() {
    static char arg0[] = "contract-test";
    static char* argv[] = {arg0, nullptr};
    return shell::make_platform_builder(1, argv);
  }

  // Each application has an identifier of its own, so no two ever share a single-instance
  // mutex or a message window.
  shell::BuildConfig config() {
    static std::atomic<int> serial{0};
    shell::BuildConfig c;
    c.product_name = "Zelvio Drive";
    c.identifier = "com.zelvio.contract-test" + std::to_string(++serial);
    c.page_assets["/index.html"] = "<!doctype html><html><body>start</body></html>";
    return c;
  }

  bool run_until(shell::App&, const std::function<bool()>& done) {
    return shell::win32::pump_until(done, std::chrono::seconds(30));
  }

  void let_time_pass(shell::App&, std::chrono::milliseconds d) {
    const auto until = std::chrono::steady_clock::now() + d;
    (void)shell::win32::pump_until([&] { return std::chrono::steady_clock::now() >= until; },
                                   d + std::chrono::seconds(30));
  }

  // What the system sends when the session is about to end.
  void raise_system_exit_request(shell::App&) { shell::win32::post_session_end_query(); }
  // Wine's display has no desktop composition: no window is ever blended there.
  void without_blending(shell::Window&) {}
};

using Driver = Win32Driver;

}  // namespace contract
