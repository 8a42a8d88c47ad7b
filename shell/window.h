// Windows: what a window is made from, its events and shortcut keys, and its calls
// (shell/window.cpp holds its front).
#pragma once

#include "shell/web_view.h"

namespace shell {

struct WindowSpec {
  std::string label = "main";
  std::string title;
  // A path of the program's own start page, or a URL (loaded as shell::first_page_address).
  std::string first_page = "index.html";
  int width = 1280;
  int height = 800;
  bool resizable = true;
  bool visible = false;
  bool shadow = true;
  std::string user_agent;
  std::string data_folder;  // the web view's persistent data folder
  std::vector<UserScript> scripts;
  WebViewHooks hooks;
};

// The keys a window takes before its page sees them: Ctrl+R and F5 (Refresh), Ctrl+W (Close),
// Ctrl+Q (Quit), Ctrl+Plus and Ctrl+= (ZoomIn), Ctrl+Minus (ZoomOut), Ctrl+0 (ZoomReset), F11
// (FullScreen). Every other key goes to the page.
// (shell::shortcut_for_key in shell/backend_rules.h decides it, once for every backend.)
enum class Shortcut { Refresh, Close, Quit, ZoomIn, ZoomOut, ZoomReset, FullScreen };

// The modifiers held with a key.
struct KeyModifiers {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;  // the Super, Windows, Meta or Hyper key

  bool operator==(const KeyModifiers&) const = default;
};

// A key pressed in a window, as a backend reads it from the platform's event, in terms free of
// any platform's key codes.
struct KeyPress {
  // The character the key types at the Shift level held (Ctrl, Alt and the like left out), a
  // letter in lower case: on a US layout the key labelled "=" types '=', with Shift '+'. 0 for a
  // key that types none (arrows, Escape, the function keys).
  char32_t character = 0;
  // The function key's number: 1 for F1 ... 24 for F24; 0 for any other key.
  int function_key = 0;
  // The key is one of the numeric keypad's.
  bool keypad = false;
  KeyModifiers modifiers;

  bool operator==(const KeyPress&) const = default;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Focused, Destroyed, Shortcut };
  Kind kind = Kind::CloseRequested;
  bool focused = false;                                 // Focused
  shell::Shortcut shortcut = shell::Shortcut::Refresh;  // Shortcut
  // CloseRequested: call prevent_close() to keep the window.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// What the seam's public calls do once, for every backend (shell/window.cpp): a call made off
// the event-loop thread is carried there and waited for (kLoopWaitBound), and fails with
// kLoopStopped once the loop no longer runs; a call on a window that is gone fails with
// kWindowDestroyed; the opacity is checked and clamped. Only then does the backend's *_impl
// hook run, on the event-loop thread, with platform calls alone.
inline constexpr char kWindowDestroyed[] = "the window was destroyed";

class Window {
 public:
  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The label given at creation. Any thread.
  std::string label() const { return label_; }
  WebView* web_view() { return web_view_impl(); }
  Status show();
  Status hide();
  Status minimize();
  Status unminimize();
  Status maximize();
  Status unmaximize();
  Result<bool> is_maximized();
  Result<bool> is_minimized();
  Result<bool> is_visible();
  // Restores from minimised, shows and brings the window to the front with input focus.
  Status present();
  Status set_always_on_top(bool on);
  Status set_focus();
  Status set_decorations(bool on);
  Status set_shadow(bool on);
  // Clamped to 0..1 (not a number is refused). Fully opaque always succeeds; below 1 it fails
  // when the display cannot blend windows (no compositor), so the caller can fade the page.
  Status set_opacity(double opacity);
  Status set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a);
  Status set_fullscreen(bool on);
  Result<bool> is_fullscreen();
  // Destroys the window: the window-event handlers see WindowEvent::Destroyed once, then the
  // last-window rule of App::request_exit applies. Every later call fails.
  Status destroy();

 protected:
  Window(App& app, std::string label);
  // The backend's window is gone (destroyed by the program, the user or the desktop): from now
  // on every call fails with kWindowDestroyed, the window-event handlers see
  // WindowEvent::Destroyed once, then the last-window rule applies. Event-loop thread; later
  // calls do nothing.
  void report_destroyed();
  // Hands a window event (CloseRequested, Focused, Shortcut) to the application's window-event
  // handlers in registration order. Event-loop thread. For CloseRequested the caller closes the
  // window unless a handler prevented it.
  void report_event(WindowEvent& ev);
  // A key was pressed in the window, before its page sees it. One of the window's shortcuts
  // (shell::shortcut_for_key) reaches the window-event handlers as a Shortcut event and answers
  // true: the backend then keeps the key from the page. Any other key answers false and goes to
  // the page. Event-loop thread.
  bool report_key(const KeyPress& key);
  bool is_destroyed() const { return destroyed_.load(); }

 private:
  // Runs `op` on the event-loop thread while the window lives (see above).
  template <class T>
  Result<T> act(std::function<Result<T>()> op);

  // The backend's hooks. Each runs on the event-loop thread, on a live window.
  virtual WebView* web_view_impl() = 0;  // any thread
  virtual Status show_impl() = 0;
  virtual Status hide_impl() = 0;
  virtual Status minimize_impl() = 0;
  virtual Status unminimize_impl() = 0;
  virtual Status maximize_impl() = 0;
  virtual Status unmaximize_impl() = 0;
  virtual Result<bool> is_maximized_impl() = 0;
  virtual Result<bool> is_minimized_impl() = 0;
  virtual Result<bool> is_visible_impl() = 0;
  virtual Status present_impl() = 0;
  virtual Status set_always_on_top_impl(bool on) = 0;
  virtual Status set_focus_impl() = 0;
  virtual Status set_decorations_impl(bool on) = 0;
  virtual Status set_shadow_impl(bool on) = 0;
  // Whether the display can blend this window with what lies below it; the error says why not.
  virtual Status can_blend_impl() = 0;
  // `opacity` is within 0..1, and below 1 only where can_blend_impl succeeded.
  virtual Status set_opacity_impl(double opacity) = 0;
  virtual Status set_background_color_impl(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                           std::uint8_t a) = 0;
  virtual Status set_fullscreen_impl(bool on) = 0;
  virtual Result<bool> is_fullscreen_impl() = 0;
  // Destroys the platform window; the backend then calls report_destroyed.
  virtual Status destroy_impl() = 0;

  App& app_;
  const std::string label_;
  std::atomic<bool> destroyed_{false};
};

}  // namespace shell
