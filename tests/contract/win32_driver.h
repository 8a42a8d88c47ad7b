// The Windows backend for the shell contract suite, under Wine (headless: the windows are real
// Win32 windows of Wine's null display). Time is real: letting it pass turns the loop for that
// long.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/platform.h"
#include "contract/keys.h"
#include "shell/shell.h"
#include "shell/win32/pump.h"
#ifdef ZELVIO_CONTRACT_STAND_IN
#include "windows/webview2_stand_in.h"
#endif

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

  // --- capabilities (an error names why the backend cannot; the case then skips)

  // The test's file type (".zctest") gets a program that opens it, as a desktop's types have:
  // one that ends at once.
  shell::Status prepare_desktop() {
    const struct {
      const wchar_t* key;
      const wchar_t* value;
    } entries[] = {
        {L".zctest", L"ZelvioContract.Saved"},
        {L"ZelvioContract.Saved\\shell\\open\\command",
         L"\"C:\\windows\\system32\\cmd.exe\" /c exit 0"},
    };
    for (const auto& e : entries) {
      HKEY key = nullptr;
      if (RegCreateKeyExW(HKEY_CLASSES_ROOT, e.key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                          nullptr) != ERROR_SUCCESS)
        return shell::err("the test's file type could not be registered");
      const auto bytes = static_cast<DWORD>((wcslen(e.value) + 1) * sizeof(wchar_t));
      const LONG set =
          RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(e.value), bytes);
      RegCloseKey(key);
      if (set != ERROR_SUCCESS) return shell::err("the test's file type could not be registered");
    }
    return {};
  }
  shell::Result<std::vector<std::string>> handed_to_desktop(shell::App&) {
    return shell::err("the program the shell starts for a file keeps no record a test reads back");
  }

  // Notifications are balloons of the status area (tests/windows/wine_x11.sh starts one).
  shell::Status prepare_notifications() { return {}; }
  shell::Result<std::vector<std::string>> notifications_shown(shell::App&) {
    return shell::err("a balloon leaves nothing on the display a test reads back");
  }

  using Program = std::pair<std::string, std::vector<std::string>>;
  shell::Result<Program> echo_program() {
    return Program{"C:\\windows\\system32\\cmd.exe", {"/c", "echo", "contract"}};
  }
  // Echo requests to the loopback address, one a second.
  shell::Result<Program> waiting_program() {
    return Program{"C:\\windows\\system32\\ping.exe", {"-n", "600", "127.0.0.1"}};
  }

  // Message boxes are top-level dialogs ("#32770") of the process, whichever thread shows them.
  shell::Result<std::vector<std::string>> message_boxes(shell::App&) {
    std::vector<std::string> out;
    for (HWND w : boxes()) {
      wchar_t title[256] = {};
      GetWindowTextW(w, title, 256);
      out.push_back(shell::utf8_of(std::filesystem::path(title)));
    }
    return out;
  }
  void dismiss_message_boxes(shell::App&) {
    for (HWND w : boxes()) PostMessageW(w, WM_CLOSE, 0, 0);
    (void)shell::win32::pump_until([] { return boxes().empty(); }, std::chrono::seconds(30));
  }

  shell::Result<bool> private_to_user(const std::string&) {
    return shell::err("Wine keeps no access lists a test could read back");
  }

  // The taskbar announces itself (TaskbarCreated, as a restarted taskbar does); the system says
  // nothing when its taskbar goes, so that cannot be made to happen.
  shell::Status set_tray_host(shell::App&, shell::TrayIcon&, bool present) {
    if (!present) return shell::err("the system reports no taskbar going away");
    if (!FindWindowW(L"Shell_TrayWnd", nullptr)) return shell::err("no taskbar on this display");
    HWND session = FindWindowW(L"ZelvioDriveSession", nullptr);
    if (!session) return shell::err("no session window");
    PostMessageW(session, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    return {};
  }

  // The ways a key press reaches a window: with the web engine's stand-in, through the engine's
  // AcceleratorKeyPressed while the page has the focus, and the window's own key messages (while
  // no page has it). A key pressed one of those ways: its virtual key in the thread's keyboard
  // layout (US on the test display) with the modifiers set in the thread's keyboard state.
  std::vector<std::string> key_paths() {
#ifdef ZELVIO_CONTRACT_STAND_IN
    return {"the page's", "the window's"};
#else
    return {"the window's"};
#endif
  }
  shell::Status press_key(shell::App&, shell::Window& w, const std::string& path,
                          const Keystroke& k) {
    const std::string title = contract_title(w.label());
    HWND window =
        FindWindowW(L"ZelvioDriveWindow", std::wstring(title.begin(), title.end()).c_str());
    if (!window) return shell::err("no window titled " + title);
    UINT vk = 0;
    switch (k.key) {
      case Keystroke::Key::Typing: {
        const SHORT scan = VkKeyScanW(static_cast<wchar_t>(k.alone));
        if (scan == -1) return shell::err("the keyboard layout has no key for the character");
        vk = LOBYTE(scan);
        break;
      }
      case Keystroke::Key::F5:
        vk = VK_F5;
        break;
      case Keystroke::Key::F11:
        vk = VK_F11;
        break;
      case Keystroke::Key::KeypadPlus:
        vk = VK_ADD;
        break;
      case Keystroke::Key::KeypadMinus:
        vk = VK_SUBTRACT;
        break;
      case Keystroke::Key::Keypad0:
        vk = VK_NUMPAD0;
        break;
    }
    set_modifiers(k.held);
#ifdef ZELVIO_CONTRACT_STAND_IN
    if (path == "the page's") {
      const int taken = stand_in_accelerator_key(vk);
      set_modifiers({});
      if (taken < 0) return shell::err("the engine's stand-in has no controller");
      return {};
    }
#else
    (void)path;
#endif
    const LPARAM lp = 1 | static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) << 16) |
                      (k.held.alt ? (1 << 29) : 0);
    SendMessageW(window, k.held.alt && !k.held.ctrl ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, lp);
    set_modifiers({});
    return {};
  }

  // The engine's stand-in raises DownloadStarting with the path it proposes in the Downloads
  // folder, then ends the download.
  shell::Result<std::optional<std::string>> download(shell::App& app, shell::WebView&,
                                                     const std::string& name) {
#ifdef ZELVIO_CONTRACT_STAND_IN
    auto folder = app.downloads_dir();
    if (!folder) return shell::Error{folder.error()};
    const std::wstring proposed =
        (shell::path_from_utf8(*folder) / shell::path_from_utf8(name)).wstring();
    int handled = 0;
    const wchar_t* given =
        stand_in_download_starting(L"https://www.zelvio.com/files/1", proposed.c_str(), &handled);
    std::string path = shell::utf8_of(std::filesystem::path(given ? given : L""));
    stand_in_download_ended(1);
    return std::optional<std::string>(path);
#else
    (void)app;
    (void)name;
    return shell::err("this build has no web engine");
#endif
  }
  // The engine proposes a whole path; the name the front sees is its last part.
  static constexpr bool kOddNamesReachTheFrontAsSent = true;

 private:
  // The thread's keyboard state holds exactly these modifiers down.
  static void set_modifiers(const shell::KeyModifiers& held) {
    BYTE state[256] = {};
    (void)GetKeyboardState(state);
    auto set = [&](int vk, bool on) { state[vk] = on ? 0x80 : 0; };
    set(VK_CONTROL, held.ctrl);
    set(VK_LCONTROL, held.ctrl);
    set(VK_SHIFT, held.shift);
    set(VK_LSHIFT, held.shift);
    set(VK_MENU, held.alt);
    set(VK_LMENU, held.alt);
    set(VK_LWIN, held.super);
    (void)SetKeyboardState(state);
  }

  static std::vector<HWND> boxes() {
    std::vector<HWND> out;
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
          wchar_t cls[32] = {};
          GetClassNameW(w, cls, 32);
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          if (pid == GetCurrentProcessId() && std::wstring(cls) == L"#32770" && IsWindowVisible(w))
            reinterpret_cast<std::vector<HWND>*>(lp)->push_back(w);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
  }
};

using Driver = Win32Driver;

}  // namespace contract
