// Helpers for the tray and notification tests: a minimal application, a way to turn the event
// loop, mock D-Bus services (python3-dbusmock) and a second bus connection that plays the part
// of a status-area host.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell.h"

namespace tray_test {

// Turns the default main context until `done` holds or `bound` passes; answers `done()`.
bool pump_until(const std::function<bool()>& done,
                std::chrono::milliseconds bound = std::chrono::seconds(15));

// An application with just what the tray needs: a configuration, the loop thread (the thread
// that made it) and posting to the default main context. Everything else fails or is empty.
class TestApp final : public shell::App {
 public:
  TestApp();
  const shell::BuildConfig& config() const override { return config_; }
  const std::vector<std::string>& args() const override { return args_; }
  shell::TaskRunner& tasks() override { return tasks_; }
  shell::Clock& clock() override { return shell::system_clock(); }
  shell::Autostart& autostart() override;

 private:
  // Posts `fn` and waits until the loop (turned by the test) ran it, at most a few seconds.
  shell::Status carry_to_loop_impl(std::function<void()> fn) override;
  shell::Result<shell::Window*> create_window_impl(shell::WindowSpec) override;
  shell::Result<shell::TrayIcon*> create_tray_impl(shell::TraySpec) override;
  shell::Status notify_impl(shell::NotificationSpec) override;
  bool notification_actions_supported_impl() override { return false; }
  // At once only: nothing here turns a timer.
  bool post_impl(std::function<void()> fn, std::optional<std::chrono::milliseconds> delay) override;
  bool on_loop_thread_impl() const override { return std::this_thread::get_id() == loop_thread_; }
  void end_loop_impl(std::optional<int>) override {}
  std::vector<shell::TrayIcon*> take_trays_impl() override { return {}; }
  void release_platform_impl() override {}
  void stop_loop_services_impl() override {}
  [[noreturn]] void end_process_impl(int code) override;
  shell::Status spawn_impl(const std::string&, const std::vector<std::string>&) override;
  shell::Result<shell::ProgramExit> run_program_impl(const std::string&,
                                                     const std::vector<std::string>&,
                                                     const shell::ProgramLimits&) override;
  shell::Status emit_impl(const std::string&, const std::string&) override { return {}; }
  shell::Window* window_impl(const std::string&) override { return nullptr; }
  std::vector<shell::Window*> windows_impl() override { return {}; }
  shell::TrayIcon* tray_impl(const std::string&) override { return nullptr; }
  void message_box_impl(const std::string&, const std::string&) override {}
  shell::Status open_url_impl(const std::string&) override;
  shell::Status open_file_impl(const std::string&) override { return shell::err("not here"); }
  shell::Status show_in_folder_impl(const std::string&) override { return shell::err("not here"); }
  shell::Status set_launcher_progress_impl(std::optional<double>) override { return {}; }
  shell::Result<std::string> app_data_dir_impl() override;
  shell::Result<std::string> downloads_dir_impl() override;
  std::string temp_dir_impl() override { return "/tmp"; }

  shell::BuildConfig config_;
  std::vector<std::string> args_;
  std::unique_ptr<shell::Autostart> autostart_;
  std::thread::id loop_thread_;
  shell::TaskRunner tasks_{shell::system_clock()};
};

// A python3-dbusmock process on the session bus, stopped when this object goes.
class MockService {
 public:
  // Starts `python3 -m dbusmock <args>` logging to `log_path`, and waits until `bus_name` has an
  // owner. Answers null (with a message on stderr) when it does not come up.
  static std::unique_ptr<MockService> start(const std::vector<std::string>& args,
                                            const std::string& bus_name,
                                            const std::string& log_path);
  MockService(pid_t pid, std::string bus_name, std::string log_path)
      : pid_(pid), bus_name_(std::move(bus_name)), log_path_(std::move(log_path)) {}
  ~MockService();
  MockService(const MockService&) = delete;
  MockService& operator=(const MockService&) = delete;

  // Stops the process and waits until `bus_name` is free again.
  void stop();
  std::string log() const;  // what the mock wrote to its log so far

 private:
  pid_t pid_ = -1;
  std::string bus_name_;
  std::string log_path_;
};

// Starts the test's status-notifier watcher (a dbusmock template that accepts registrations).
std::unique_ptr<MockService> start_watcher(const std::string& log_path);

// A folder for logs of this test process.
std::string work_dir();

// One menu entry as a host reads it: properties as text (strings bare, booleans true/false,
// integers in decimal).
struct MenuNode {
  int id = 0;
  std::map<std::string, std::string> props;
  std::vector<MenuNode> children;
};

struct Layout {
  std::uint32_t revision = 0;
  MenuNode root;
};

// A bus signal as received: member name and arguments printed as GVariant text.
struct Signal {
  std::string path;
  std::string member;
  std::string args;
};

// A second connection to the session bus that calls into this process the way a status-area
// host does. Every call is asynchronous with the event loop turning meanwhile, since the
// objects it reaches are served by this very thread.
class BusPeer {
 public:
  BusPeer();
  ~BusPeer();
  BusPeer(const BusPeer&) = delete;
  BusPeer& operator=(const BusPeer&) = delete;

  bool connected() const { return conn_ != nullptr; }
  // Calls a method; `args` is GVariant text of the argument tuple ("(0, -1, @as [])"), empty
  // for none. Answers the reply printed as GVariant text, or the D-Bus error text.
  shell::Result<std::string> call(const std::string& dest, const std::string& path,
                                  const std::string& iface, const std::string& method,
                                  const std::string& args = "");
  // Reads a property; answers its value printed as GVariant text (strings quoted).
  shell::Result<std::string> property(const std::string& dest, const std::string& path,
                                      const std::string& iface, const std::string& name);
  // Reads a string property's text.
  shell::Result<std::string> string_property(const std::string& dest, const std::string& path,
                                             const std::string& iface, const std::string& name);
  // GetLayout of a menu object, decoded.
  shell::Result<Layout> layout(const std::string& dest, const std::string& menu_path,
                               int parent = 0, int depth = -1);
  // The icon pixmaps of an item: (width, height, bytes).
  struct Pixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;
  };
  shell::Result<std::vector<Pixmap>> icon_pixmaps(const std::string& dest, const std::string& path);
  // Paths the watcher mock was asked to register, oldest first.
  std::vector<std::string> registered_items();
  // Forgets the watcher mock's recorded calls.
  void clear_watcher_calls();

  // Signals sent by `sender` since the peer was made (or since clear_signals).
  const std::vector<Signal>& signals() const { return signals_; }
  void clear_signals() { signals_.clear(); }
  void record_signals_from(const std::string& sender);

  void add_signal(Signal s) { signals_.push_back(std::move(s)); }

  bool name_has_owner(const std::string& name);

 private:
  void* conn_ = nullptr;  // GDBusConnection*, kept opaque so tests need no GLib headers
  unsigned subscription_ = 0;
  std::vector<Signal> signals_;
};

// Records the names of methods called on this process's shared session connection, so a test
// can wait until a host has asked for something (say, the menu layout).
class IncomingCalls {
 public:
  IncomingCalls();
  ~IncomingCalls();
  IncomingCalls(const IncomingCalls&) = delete;
  IncomingCalls& operator=(const IncomingCalls&) = delete;
  bool seen(const std::string& member) const { return count(member) > 0; }
  std::size_t count(const std::string& member) const;
  std::vector<std::string> all() const;  // in order of arrival

  struct State;

 private:
  std::shared_ptr<State> state_;
  unsigned filter_ = 0;
};

// The unique bus name of this process's shared session connection (where the item lives).
std::string own_bus_name();

// The menu the product's tray shows (ids and labels as the application builds them).
shell::Menu product_menu();

}  // namespace tray_test
