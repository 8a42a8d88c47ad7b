// The application object of the Windows backend: its start (the loop's windows, COM, the
// single instance), the event loop with closures posted from any thread and its timers, exit
// requests (the program's, the session's end, a console closed) and the clean-up before exit.
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/log.h"
#include "shell/seam/seam.h"
#include "shell/win32/internal.h"

namespace shell::win32 {

namespace {

// How long a console's close waits for the exit's persistence before the system ends us (the
// system allows about five seconds).
constexpr DWORD kConsoleCloseWait = 4500;

// The application console events and the session's end reach (one at a time per process).
std::atomic<Win32App*> g_target{nullptr};
// Signalled once the run has finished its exit (persistence written).
HANDLE g_run_finished = nullptr;

BOOL WINAPI on_console_event(DWORD kind) {
  Win32App* app = g_target.load();
  if (!app) return FALSE;
  if (!app->post([app] { app->request_system_exit(); })) return FALSE;
  if (kind == CTRL_CLOSE_EVENT || kind == CTRL_LOGOFF_EVENT || kind == CTRL_SHUTDOWN_EVENT) {
    // Returning ends the process: wait until the run has written what it keeps.
    if (g_run_finished) WaitForSingleObject(g_run_finished, kConsoleCloseWait);
  }
  return TRUE;
}

}  // namespace

std::wstring wide(const std::string& utf8) {
  auto w = win::to_wide(utf8);
  return w ? *w : std::wstring();
}

std::string narrow(const std::wstring& text) {
  auto n = win::to_utf8(text);
  return n ? *n : std::string();
}

Error last_error(const std::string& what, DWORD code) {
  return Error{what + ": " + win::error_text(code)};
}

// ---------------------------------------------------------------- construction

Win32App::Win32App(std::vector<std::string> args, std::vector<Plugin> plugins,
                   std::vector<PageLoadHookFn> page_load_hooks,
                   std::vector<WindowEventFn> window_hooks, BuildConfig config)
    : args_(std::move(args)), config_(std::move(config)), loop_thread_(std::this_thread::get_id()) {
  for (auto& p : plugins) add_plugin_to_front(std::move(p));
  for (auto& hook : page_load_hooks) add_page_load_hook_to_front(std::move(hook));
  for (auto& hook : window_hooks) add_window_event_handler_to_front(std::move(hook));
}

Win32App::~Win32App() {
  stop_loop_services_impl();
  tasks_.stop();
  (void)tasks_.join();
  Win32App* self = this;
  g_target.compare_exchange_strong(self, nullptr);
  {
    std::lock_guard lock(trays_mutex_);
    trays_.clear();
    removed_trays_.clear();
  }
  balloon_tray_.reset();
  std::vector<std::unique_ptr<Win32Window>> windows;
  {
    std::lock_guard lock(windows_mutex_);
    windows.swap(windows_);
  }
  windows.clear();
  session_.reset();
  messages_.reset();
  // Whatever the loop left (WM_QUIT among it) must not reach the next application of this
  // thread (the tests build one after another).
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  if (com_ready_) CoUninitialize();
}

std::wstring Win32App::message_class(const std::string& identifier) {
  return L"ZelvioDriveMessages:" + wide(identifier);
}

Status Win32App::make_loop_windows() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const std::wstring message_cls = message_class(config_.identifier);
  WNDCLASSEXW mc{};
  mc.cbSize = sizeof(mc);
  mc.lpfnWndProc = message_proc;
  mc.hInstance = instance;
  mc.lpszClassName = message_cls.c_str();
  // Registered once per process; a second application of the same identifier reuses it.
  if (!RegisterClassExW(&mc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return last_error("register the message window class");
  messages_.reset(CreateWindowExW(0, message_cls.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, this));
  if (!messages_.get()) return last_error("create the message window");

  WNDCLASSEXW sc{};
  sc.cbSize = sizeof(sc);
  sc.lpfnWndProc = session_proc;
  sc.hInstance = instance;
  sc.lpszClassName = L"ZelvioDriveSession";
  if (!RegisterClassExW(&sc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    return last_error("register the session window class");
  // Top-level (never shown): only such windows get the system's broadcasts.
  session_.reset(CreateWindowExW(WS_EX_TOOLWINDOW, L"ZelvioDriveSession",
                                 wide(config_.product_name).c_str(), WS_POPUP, 0, 0, 0, 0, nullptr,
                                 nullptr, instance, this));
  if (!session_.get()) return last_error("create the session window");
  taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  return {};
}

Status Win32App::start() {
  loop_thread_ = std::this_thread::get_id();
  if (config_.identifier.empty()) return err("invalid application identifier \"\"");
  // The windows, the web view and the shell's objects live in this single-threaded apartment.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  if (FAILED(hr) && hr != RPC_E_CHANGED_MODE) return err("initialise COM");
  com_ready_ = SUCCEEDED(hr);
  if (has_plugin("single-instance")) {
    auto first = claim_instance();
    if (!first) return error_of(first);
    if (!*first) {
      std::fflush(nullptr);
      _exit(0);
    }
  }
  if (Status s = make_loop_windows(); !s) return s;
  {
    std::lock_guard lock(post_mutex_);
    accepting_ = true;
  }
  autostart_ = make_autostart(*this);
  if (!g_run_finished) g_run_finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ResetEvent(g_run_finished);
  g_target.store(this);
  static bool console_handler = false;
  if (!console_handler) console_handler = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
  // A second claim of the mutex above is only possible once the message window exists, so
  // the later launch always finds where to hand its arguments.
  read_color_scheme();
  return {};
}

// ---------------------------------------------------------------- run

int Win32App::run(RunEventFn on_run_event) {
  set_front_run_event_handler(std::move(on_run_event));
  report_run_ready();
  MSG msg;
  BOOL got = 0;
  while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (got == 0) exit_code_ = static_cast<int>(msg.wParam);
  finish_run_and_signal();
  end_if_tasks_remain(exit_code_);
  return exit_code_;
}

void Win32App::finish_run_and_signal() {
  finish_run();
  if (g_run_finished) SetEvent(g_run_finished);
}

// ---------------------------------------------------------------- the loop's windows

LRESULT CALLBACK Win32App::message_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  switch (msg) {
    case kPostedMessage:
      self->run_posted();
      return 0;
    case WM_TIMER:
      if (wp == kLoopTimer) self->run_due_timers();
      return 0;
    case WM_COPYDATA: {
      // A later launch: its data is only valid during this message, so it is copied, and the
      // work is posted (the sender waits for this answer).
      const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      if (!cds || cds->dwData != kLaunchData || cds->cbData % sizeof(wchar_t) != 0) return FALSE;
      std::wstring all(static_cast<const wchar_t*>(cds->lpData), cds->cbData / sizeof(wchar_t));
      std::vector<std::string> parts;
      std::size_t at = 0;
      while (at < all.size()) {
        std::size_t end = all.find(L'\0', at);
        if (end == std::wstring::npos) end = all.size();
        parts.push_back(narrow(all.substr(at, end - at)));
        at = end + 1;
      }
      if (parts.empty()) return FALSE;
      std::string cwd = parts.front();
      parts.erase(parts.begin());
      return self->post([self, parts, cwd] { self->report_second_instance(parts, cwd); }) ? TRUE
                                                                                          : FALSE;
    }
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

LRESULT CALLBACK Win32App::session_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* self = reinterpret_cast<Win32App*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == self->taskbar_created_ && msg != 0) {
    std::vector<Win32Tray*> trays;
    {
      std::lock_guard lock(self->trays_mutex_);
      for (auto& t : self->trays_) trays.push_back(t.get());
    }
    for (Win32Tray* t : trays) t->taskbar_created();
    return 0;
  }
  switch (msg) {
    case kTrayMessage: {
      // NOTIFYICON_VERSION_4: the icon's id is the high word of lParam. A status area that
      // kept the older form sends the id as wParam and the mouse message as lParam.
      Win32Tray* v4 = nullptr;
      Win32Tray* legacy = nullptr;
      {
        std::lock_guard lock(self->trays_mutex_);
        for (auto& t : self->trays_) {
          if (t->uid() == HIWORD(lp)) v4 = t.get();
          if (t->uid() == wp) legacy = t.get();
        }
      }
      if (v4) {
        v4->message(wp, lp);
      } else if (legacy) {
        POINT p{};
        GetCursorPos(&p);
        legacy->message(MAKEWPARAM(p.x, p.y), MAKELPARAM(LOWORD(lp), legacy->uid()));
      }
      return 0;
    }
    case WM_QUERYENDSESSION:
      // The session may end; the program's own exit request is raised (its callback may keep
      // the program, but the system ends the session regardless of our answer since Vista).
      self->request_system_exit();
      return TRUE;
    case WM_ENDSESSION:
      if (wp) self->end_with_session();
      return 0;
    case WM_SETTINGCHANGE:
      if (lp && std::wstring_view(reinterpret_cast<const wchar_t*>(lp)) == L"ImmersiveColorSet")
        self->read_color_scheme();
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

// ---------------------------------------------------------------- posting

bool Win32App::post_impl(std::function<void()> fn, std::optional<std::chrono::milliseconds> delay) {
  if (delay) return post_later(std::move(fn), *delay);
  std::lock_guard lock(post_mutex_);
  if (!accepting_) return false;
  queue_.push_back(std::move(fn));
  if (!wake_pending_) {
    // A full message queue (or a window gone) refuses the wake: the closure would never run.
    if (!PostMessageW(messages_.get(), kPostedMessage, 0, 0)) {
      queue_.pop_back();
      return false;
    }
    wake_pending_ = true;
  }
  return true;
}

bool Win32App::post_later(std::function<void()> fn, std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(post_mutex_);
    if (!accepting_) return false;
    const auto due =
        std::chrono::steady_clock::now() + std::max(delay, std::chrono::milliseconds(0));
    timers_.emplace(std::make_pair(due, timer_serial_++), std::move(fn));
  }
  // The loop sets its one timer for the earliest closure (SetTimer belongs to its thread).
  if (on_loop_thread()) {
    arm_timer();
    return true;
  }
  return post([this] { arm_timer(); });
}

void Win32App::run_posted() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(post_mutex_);
    wake_pending_ = false;
    batch.swap(queue_);
  }
  for (auto& fn : batch) {
    try {
      fn();
    } catch (const std::exception& e) {
      log_line(std::string("[shell] posted work failed: ") + e.what());
    } catch (...) {
      log_line("[shell] posted work failed");
    }
  }
}

void Win32App::arm_timer() {
  std::optional<std::chrono::steady_clock::time_point> next;
  {
    std::lock_guard lock(post_mutex_);
    if (!accepting_ || timers_.empty()) {
      KillTimer(messages_.get(), kLoopTimer);
      return;
    }
    next = timers_.begin()->first.first;
  }
  const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
      *next - std::chrono::steady_clock::now());
  const auto ms = std::clamp<std::int64_t>(wait.count(), USER_TIMER_MINIMUM, 0x7FFFFFFF);
  SetTimer(messages_.get(), kLoopTimer, static_cast<UINT>(ms), nullptr);
}

void Win32App::run_due_timers() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(post_mutex_);
    const auto now = std::chrono::steady_clock::now();
    while (!timers_.empty() && timers_.begin()->first.first <= now) {
      due.push_back(std::move(timers_.begin()->second));
      timers_.erase(timers_.begin());
    }
  }
  arm_timer();
  for (auto& fn : due) {
    try {
      fn();
    } catch (...) {
      log_line("[shell] posted work failed");
    }
  }
}

void Win32App::stop_loop_services_impl() {
  {
    std::lock_guard lock(post_mutex_);
    accepting_ = false;
    queue_.clear();
    timers_.clear();
  }
  if (messages_.get()) KillTimer(messages_.get(), kLoopTimer);
  // Workers still waiting for the loop get their answer at once instead of at the bound.
  loop_ended();
}

Status Win32App::carry_to_loop_impl(std::function<void()> fn) {
  return post_and_wait(*this, std::move(fn));
}

// ---------------------------------------------------------------- exit

void Win32App::request_system_exit() {
  raise_exit_request(std::nullopt, ExitSource::System);
}

void Win32App::end_loop_impl(std::optional<int> code) {
  exit_code_ = code.value_or(0);
  PostQuitMessage(exit_code_);
}

void Win32App::end_with_session() {
  // After this message the system ends the process: what the exit keeps is written now.
  finish_run_and_signal();
  end_process_impl(exit_code_);
}

std::vector<TrayIcon*> Win32App::take_trays_impl() {
  std::lock_guard lock(trays_mutex_);
  return unlist_trays(trays_, removed_trays_);
}

void Win32App::release_platform_impl() {
  balloon_tray_.reset();
  // A program started after this one (the restart after an update) becomes the instance.
  instance_mutex_.reset(nullptr);
}

void Win32App::end_process_impl(int code) {
  std::fflush(nullptr);
  _exit(code);
}

// ---------------------------------------------------------------- windows and trays

Result<Window*> Win32App::create_window_impl(WindowSpec spec) {
  auto w = std::make_unique<Win32Window>(*this, std::move(spec));
  Win32Window* raw = w.get();
  {
    // Listed before it is made: the web view may turn the loop while the engine starts.
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(std::move(w));
  }
  if (Status s = raw->create(); !s) return error_of(s);
  raw->apply_dark_mode(prefers_dark_);
  return static_cast<Window*>(raw);
}

Window* Win32App::window_impl(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  return live_window(windows_, label);
}

std::vector<Window*> Win32App::windows_impl() {
  std::lock_guard lock(windows_mutex_);
  return live_windows(windows_);
}

Result<TrayIcon*> Win32App::create_tray_impl(TraySpec spec) {
  auto icon = std::make_unique<Win32Tray>(*this, std::move(spec), next_tray_uid_++);
  if (Status s = icon->add(); !s) return error_of(s);
  Win32Tray* raw = icon.get();
  std::lock_guard lock(trays_mutex_);
  trays_.push_back(std::move(icon));
  return static_cast<TrayIcon*>(raw);
}

TrayIcon* Win32App::tray_impl(const std::string& id) {
  std::lock_guard lock(trays_mutex_);
  return listed_tray(trays_, id);
}

// ---------------------------------------------------------------- colour scheme

void Win32App::read_color_scheme() {
  // The apps' light or dark preference of the user's personalisation settings.
  DWORD light = 1;
  DWORD size = sizeof(light);
  const LSTATUS rc = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  const bool dark = rc == ERROR_SUCCESS && light == 0;
  if (dark == prefers_dark_) return;
  prefers_dark_ = dark;
  std::vector<Win32Window*> live;
  {
    std::lock_guard lock(windows_mutex_);
    for (auto& w : windows_)
      if (w->alive()) live.push_back(w.get());
  }
  for (Win32Window* w : live) w->apply_dark_mode(dark);
}

}  // namespace shell::win32
