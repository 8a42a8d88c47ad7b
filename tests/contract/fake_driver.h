// The in-memory backend for the shell contract suite. Time is virtual and passes only when the
// suite lets it (the clock is in manual mode), so task sleeps wait until the application stops
// them or the suite moves time on.
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "common/scratch.h"
#include "contract/folders.h"
#include "contract/keys.h"
#include "shell/fake/fake_shell.h"

namespace contract {

struct FakeDriver {
  static constexpr const char* kName = "fake";

  // The in-memory desktop names folders the driver makes for it, as a desktop's would be: a
  // data folder for the user alone, a Downloads folder and the system's temporary folder, all
  // fresh for each application (in a scratch folder that goes with the driver).
  std::unique_ptr<shell::Builder> make_builder() {
    auto builder = std::make_unique<shell::fake::FakeBuilder>();
    builder->before_setup([this](shell::fake::FakeApp& app) {
      app.fake_clock().set_manual(true);
      const std::filesystem::path& root =
          folders_
              .emplace_back(std::make_unique<test_support::ScratchFolder>("zelvio-contract-fake"))
              ->path();
      const std::string data = shell::utf8_of(root / "data");
      if (shell::make_private_folders(data)) app.set_app_data_dir(data);
      std::error_code ec;
      std::filesystem::create_directories(root / "Downloads", ec);
      app.set_downloads_dir(shell::utf8_of(root / "Downloads"));
      app.set_temp_dir(shell::utf8_of(std::filesystem::temp_directory_path()));
    });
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

  // --- capabilities (an error names why the backend cannot; the case then skips)

  // What open_file, show_in_folder and open_url handed to the desktop: "open <path>",
  // "show <path>", "url <address>".
  shell::Result<std::vector<std::string>> handed_to_desktop(shell::App& app) {
    std::vector<std::string> out;
    for (const auto& p : fake(app).opened_files()) out.push_back("open " + p);
    for (const auto& p : fake(app).shown_in_folder()) out.push_back("show " + p);
    for (const auto& u : fake(app).opened_urls()) out.push_back("url " + u);
    return out;
  }

  // The notification service is there to show notifications; notifications_shown answers the
  // titles it received, in order.
  shell::Status prepare_notifications() { return {}; }
  shell::Result<std::vector<std::string>> notifications_shown(shell::App& app) {
    std::vector<std::string> out;
    for (const auto& n : fake(app).notifications()) out.push_back(n.title);
    return out;
  }

  // Programs for run_program: one that writes "contract" and ends, one that runs until ended.
  using Program = std::pair<std::string, std::vector<std::string>>;
  shell::Result<Program> echo_program() {
    return shell::err("the in-memory shell records programs instead of starting them");
  }
  shell::Result<Program> waiting_program() { return echo_program(); }

  shell::Status prepare_desktop() { return {}; }

  // The titles of the message boxes on screen now; dismiss_message_boxes takes them away.
  shell::Result<std::vector<std::string>> message_boxes(shell::App& app) {
    const auto all = fake(app).message_boxes();
    std::vector<std::string> out;
    for (std::size_t i = std::min(all.size(), dismissed_); i < all.size(); ++i)
      out.push_back(all[i].title);
    return out;
  }
  void dismiss_message_boxes(shell::App& app) { dismissed_ = fake(app).message_boxes().size(); }

  // Whether the folder is open to its owner alone.
  shell::Result<bool> private_to_user(const std::string& folder) {
    return folder_private_to_owner(folder);
  }

  // The ways a key press reaches a window, and a key pressed one of those ways: here the key as
  // a desktop backend on a US layout reads it, handed to the window's front.
  std::vector<std::string> key_paths() { return {"the window's"}; }
  shell::Status press_key(shell::App&, shell::Window& w, const std::string&, const Keystroke& k) {
    shell::KeyPress key;
    key.modifiers = k.held;
    switch (k.key) {
      case Keystroke::Key::Typing: {
        const char typed = k.held.shift ? us_shifted(k.alone) : k.alone;
        key.character =
            static_cast<char32_t>((typed >= 'A' && typed <= 'Z') ? typed - 'A' + 'a' : typed);
        break;
      }
      case Keystroke::Key::F5:
        key.function_key = 5;
        break;
      case Keystroke::Key::F11:
        key.function_key = 11;
        break;
      case Keystroke::Key::KeypadPlus:
      case Keystroke::Key::KeypadMinus:
      case Keystroke::Key::Keypad0:
        key.keypad = true;
        key.character = k.key == Keystroke::Key::KeypadPlus    ? U'+'
                        : k.key == Keystroke::Key::KeypadMinus ? U'-'
                                                               : U'0';
        break;
    }
    (void)dynamic_cast<shell::fake::FakeWindow&>(w).simulate_key(key);
    return {};
  }

  // The desktop's status-area host goes (false) or comes (true) for the icon.
  shell::Status set_tray_host(shell::App&, shell::TrayIcon& icon, bool present) {
    dynamic_cast<shell::fake::FakeTrayIcon&>(icon).simulate_host(present);
    return {};
  }

  // The engine downloads a file for the view, suggesting `name` for it: answers the path the
  // engine was handed when that is known at once, nothing when the engine reports it with the
  // download's Finished event.
  shell::Result<std::optional<std::string>> download(shell::App&, shell::WebView& view,
                                                     const std::string& name) {
    auto& v = dynamic_cast<shell::fake::FakeWebView&>(view);
    return std::optional<std::string>(
        v.fire_download_destination("https://www.zelvio.com/files/1", name));
  }
  // Whether the engine hands the front an empty name, "." or ".." as the server sent it (a real
  // engine may derive one of its own from the address first).
  static constexpr bool kOddNamesReachTheFrontAsSent = true;

 private:
  std::size_t dismissed_ = 0;  // message boxes shown before the last dismissal
  std::vector<std::unique_ptr<test_support::ScratchFolder>> folders_;  // one an application

  static shell::fake::FakeApp& fake(shell::App& app) {
    return dynamic_cast<shell::fake::FakeApp&>(app);
  }
};

using Driver = FakeDriver;

}  // namespace contract
