// Internal types of the Windows backend: the application object with its message-only window
// (the event loop's mailbox) and hidden top-level window (the system's broadcasts, the tray's
// messages), the windows, the tray icons, and the small owners of Win32 handles.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/platform_windows.h"
#include "shell/seam/backend_rules.h"
#include "shell/shell.h"
#include "shell/win32/com_ptr.h"
#include "shell/win32/web_view.h"

namespace shell::win32 {

// ---------------------------------------------------------------- handle owners

// An icon destroyed with its owner.
class IconHandle {
 public:
  explicit IconHandle(HICON h = nullptr) : h_(h) {}
  IconHandle(const IconHandle&) = delete;
  IconHandle& operator=(const IconHandle&) = delete;
  ~IconHandle() { reset(); }
  HICON get() const { return h_; }
  void reset(HICON h = nullptr) {
    if (h_) DestroyIcon(h_);
    h_ = h;
  }

 private:
  HICON h_;
};

// A popup menu destroyed with its owner.
class MenuHandle {
 public:
  explicit MenuHandle(HMENU h = nullptr) : h_(h) {}
  MenuHandle(const MenuHandle&) = delete;
  MenuHandle& operator=(const MenuHandle&) = delete;
  ~MenuHandle() {
    if (h_) DestroyMenu(h_);
  }
  HMENU get() const { return h_; }

 private:
  HMENU h_;
};

// A window destroyed with its owner (only on the thread that made it).
class WindowHandle {
 public:
  explicit WindowHandle(HWND h = nullptr) : h_(h) {}
  WindowHandle(const WindowHandle&) = delete;
  WindowHandle& operator=(const WindowHandle&) = delete;
  ~WindowHandle() { reset(); }
  HWND get() const { return h_; }
  void reset(HWND h = nullptr) {
    if (h_ && IsWindow(h_)) DestroyWindow(h_);
    h_ = h;
  }
  HWND release() {
    HWND h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HWND h_;
};

// The wide form of UTF-8 text for a system call; text that is not UTF-8 becomes an empty
// string (no text the program makes is ever invalid).
std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& text);
// The system's text for GetLastError() (or `code`), prefixed with `what`.
Error last_error(const std::string& what, DWORD code = GetLastError());

class Win32App;

// ---------------------------------------------------------------- window

class Win32Window final : public Window {
 public:
  Win32Window(Win32App& app, WindowSpec spec);
  ~Win32Window() override;

  Status create();
  bool alive() const { return alive_.load(); }
  HWND hwnd() const { return hwnd_; }
  void apply_dark_mode(bool dark);

 private:
  WebView* web_view_impl() override { return web_view_.get(); }
  Status show_impl() override;
  Status hide_impl() override;
  Status minimize_impl() override;
  Status unminimize_impl() override;
  Status maximize_impl() override;
  Status unmaximize_impl() override;
  Result<bool> is_maximized_impl() override;
  Result<bool> is_minimized_impl() override;
  Result<bool> is_visible_impl() override;
  Status present_impl() override;
  Status set_always_on_top_impl(bool on) override;
  Status set_focus_impl() override;
  Status set_decorations_impl(bool on) override;
  Status set_shadow_impl(bool on) override;
  Status can_blend_impl() override;
  Status set_opacity_impl(double opacity) override;
  Status set_background_color_impl(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                   std::uint8_t a) override;
  Status set_fullscreen_impl(bool on) override;
  Result<bool> is_fullscreen_impl() override;
  Status destroy_impl() override;

  static LRESULT CALLBACK window_proc(HWND, UINT, WPARAM, LPARAM);
  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT hit_test(LPARAM lp);
  void place_first();
  void fit_web_view();
  void on_destroyed();

  Win32App& app_;
  WindowSpec spec_;
  HWND hwnd_ = nullptr;  // destroyed through destroy_impl, the user or the application's end
  std::atomic<bool> alive_{false};
  std::unique_ptr<HostedWebView> web_view_;
  bool decorated_ = false;
  bool shadow_ = true;
  bool fullscreen_ = false;
  LONG_PTR saved_style_ = 0;
  WINDOWPLACEMENT saved_placement_{};
  COLORREF background_ = RGB(255, 255, 255);
};

// ---------------------------------------------------------------- tray

class Win32Tray final : public TrayIcon {
 public:
  Win32Tray(Win32App& app, TraySpec spec, UINT uid);
  ~Win32Tray() override;
  Status add();
  // The system's message about the icon (NOTIFYICON_VERSION_4 form).
  void message(WPARAM wp, LPARAM lp);
  // The taskbar was made again (Explorer restarted): the icon is added again.
  void taskbar_created();
  UINT uid() const { return uid_; }
  Status show_balloon(const std::string& title, const std::string& body);

 private:
  Status set_menu_impl(const Menu& menu) override;
  Status set_visible_impl(bool visible) override;
  Status set_tooltip_impl(const std::string& text) override;
  bool host_present_impl() override;
  void remove_impl() override;

  NOTIFYICONDATAW data(UINT flags) const;
  void show_menu(int x, int y);
  void event(TrayIconEvent e);

  Win32App& app_;
  TraySpec spec_;
  UINT uid_;
  IconHandle icon_;
  bool visible_ = true;
  std::atomic<bool> added_{false};
};

// ---------------------------------------------------------------- application

class Win32App final : public App {
 public:
  Win32App(std::vector<std::string> args, std::vector<Plugin> plugins,
           std::vector<PageLoadHookFn> page_load_hooks, std::vector<WindowEventFn> window_hooks,
           BuildConfig config);
  ~Win32App() override;

  // Makes the loop's windows and claims the single instance (a later launch hands itself over
  // and ends the process here). Main thread, which becomes the event-loop thread.
  Status start();
  int run(RunEventFn on_run_event);

  // --- App
  const BuildConfig& config() const override { return config_; }
  const std::vector<std::string>& args() const override { return args_; }
  TaskRunner& tasks() override { return tasks_; }
  Clock& clock() override { return system_clock(); }
  Autostart& autostart() override { return *autostart_; }

  // --- backend internals
  HWND session_window() const { return session_.get(); }
  HWND message_window() const { return messages_.get(); }
  bool prefers_dark() const { return prefers_dark_; }
  // An exit the program did not ask for (the session's end, a console closed).
  void request_system_exit();
  // The session is ending now: the exit's persistence runs before the system ends the process.
  [[noreturn]] void end_with_session();
  // The message-only window's class for `identifier` (the second launch finds it by it).
  static std::wstring message_class(const std::string& identifier);

 private:
  Status carry_to_loop_impl(std::function<void()> fn) override;
  bool post_impl(std::function<void()> fn, std::optional<std::chrono::milliseconds> delay) override;
  bool on_loop_thread_impl() const override { return std::this_thread::get_id() == loop_thread_; }
  void end_loop_impl(std::optional<int> code) override;
  std::vector<TrayIcon*> take_trays_impl() override;
  void release_platform_impl() override;
  void stop_loop_services_impl() override;
  [[noreturn]] void end_process_impl(int code) override;
  Status spawn_impl(const std::string& program, const std::vector<std::string>& args) override;
  Result<ProgramExit> run_program_impl(const std::string& program,
                                       const std::vector<std::string>& args,
                                       const ProgramLimits& limits) override;
  Status emit_impl(const std::string&, const std::string&) override { return {}; }
  Window* window_impl(const std::string& label) override;
  std::vector<Window*> windows_impl() override;
  TrayIcon* tray_impl(const std::string& id) override;
  Result<Window*> create_window_impl(WindowSpec spec) override;
  Result<TrayIcon*> create_tray_impl(TraySpec spec) override;
  Status notify_impl(NotificationSpec spec) override;
  bool notification_actions_supported_impl() override;
  void message_box_impl(const std::string& title, const std::string& text) override;
  Status open_url_impl(const std::string& url) override;
  Status open_file_impl(const std::string& path) override;
  Status show_in_folder_impl(const std::string& path) override;
  Status set_launcher_progress_impl(std::optional<double> fraction) override;
  Result<std::string> app_data_dir_impl() override;
  Result<std::string> downloads_dir_impl() override;
  std::string temp_dir_impl() override;

  static LRESULT CALLBACK message_proc(HWND, UINT, WPARAM, LPARAM);
  static LRESULT CALLBACK session_proc(HWND, UINT, WPARAM, LPARAM);
  Status make_loop_windows();
  // Single instance: true when this process is the first; false after the launch was handed
  // to the first instance.
  Result<bool> claim_instance();
  bool post_later(std::function<void()> fn, std::chrono::milliseconds delay);
  void run_posted();
  void run_due_timers();
  void arm_timer();
  // The run's end (App::finish_run), then the console's close handler is told it may return.
  void finish_run_and_signal();
  void read_color_scheme();

  std::vector<std::string> args_;
  BuildConfig config_;
  std::thread::id loop_thread_;
  bool com_ready_ = false;

  WindowHandle messages_;  // message-only: posted closures, timers, the second launch's data
  WindowHandle session_;   // hidden top-level: session end, settings, TaskbarCreated, tray
  UINT taskbar_created_ = 0;
  win::Handle instance_mutex_{nullptr};

  int exit_code_ = 0;
  bool prefers_dark_ = false;

  // Posting: closures wait in a locked queue; one message wakes the loop for all of them.
  std::mutex post_mutex_;
  bool accepting_ = false;
  bool wake_pending_ = false;
  std::deque<std::function<void()>> queue_;
  std::multimap<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>,
                std::function<void()>>
      timers_;
  std::uint64_t timer_serial_ = 0;

  mutable std::mutex windows_mutex_;
  std::vector<std::unique_ptr<Win32Window>> windows_;

  std::mutex trays_mutex_;
  std::vector<std::unique_ptr<Win32Tray>> trays_;
  std::vector<std::unique_ptr<Win32Tray>> removed_trays_;
  UINT next_tray_uid_ = 1;
  std::unique_ptr<Win32Tray> balloon_tray_;  // shows notifications when no icon is there

  std::unique_ptr<Autostart> autostart_;

  // Last: constructed after, and joined before, everything its tasks may touch.
  TaskRunner tasks_{system_clock()};
};

std::unique_ptr<Autostart> make_autostart(Win32App& app);

// The private messages of the loop's windows.
inline constexpr UINT kPostedMessage = WM_APP + 1;
inline constexpr UINT kTrayMessage = WM_APP + 2;
inline constexpr UINT_PTR kLoopTimer = 1;
// The tag of the second launch's WM_COPYDATA: its working folder and arguments, UTF-16, each
// ended by a NUL.
inline constexpr ULONG_PTR kLaunchData = 0x5A444C31;  // "ZDL1"

// The HICON of an RGBA image; empty: the program's own icon.
Result<HICON> icon_from_rgba(const RgbaImage& image);

}  // namespace shell::win32
