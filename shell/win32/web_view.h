// The boundary between the Windows backend's windows (shell/win32) and the web engine that
// draws their pages (shell/win32/webview2, or web_view_stub.cpp in a build without it).
//
// A window makes its web view once, on the event-loop thread, right after its own HWND exists
// (still hidden), and from then on tells the view where it sits and whether it is seen:
//   make_web_view(site, spec)     the view inside `site.parent`'s client area
//   set_bounds(rect)              the client area changed (client coordinates, physical pixels:
//                                 the process is per-monitor DPI aware, v2)
//   set_visible(on)               the window was shown / hidden or minimised
//   focus()                       the window got the focus: the page takes the keyboard
//   close()                       the window is being destroyed: release the engine's objects
//                                 (the view object itself lives on until the application goes,
//                                 and every later call fails)
// All of these run on the event-loop thread (the thread that made the window, a COM single-
// threaded apartment). make_web_view may turn the loop for posted messages while it waits for
// an asynchronous engine start; the window procedure copes with messages meanwhile.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "shell/shell.h"

namespace shell::win32 {

// What the window hands its web view.
struct WebViewSite {
  App* app = nullptr;  // post, on_loop_thread, tasks, config (its page_assets and identifier)
  HWND parent = nullptr;
  // A key pressed while the page has the focus, before the page sees it: the window answers
  // whether it took the key (one of its shortcuts, which the front reports), and the view then
  // keeps it from the page. Event-loop thread.
  std::function<bool(const KeyPress&)> on_key;
};

// A key press in the seam's terms (keys.cpp), from its virtual-key code and the modifiers held:
// a function key's number, the keypad's keys, otherwise the character the keyboard layout gives
// the key at the Shift level held (a letter in lower case). The front decides what it does
// (shell::shortcut_for_key).
KeyPress key_press_for(unsigned virtual_key, KeyModifiers modifiers);
// The same with the modifiers the thread's keyboard state holds now, for a key-down message or
// event being handled (AltGr, which programs see as Ctrl+Alt, counts as Alt).
KeyPress key_press_now(unsigned virtual_key);

// The seam's WebView (its private *_impl hooks are the engine's, and the engine's events reach
// the hooks through the front's report_* calls) with what the window tells it.
class HostedWebView : public WebView {
 public:
  virtual void set_bounds(const RECT& client) = 0;
  virtual void set_visible(bool visible) = 0;
  virtual void focus() = 0;
  virtual void close() = 0;

 protected:
  HostedWebView(App& app, std::string label, WebViewHooks hooks)
      : WebView(app, std::move(label), std::move(hooks)) {}
};

// Makes the web view of the window `site.parent` for `spec` (its first page, user agent, data
// folder, scripts, hooks). Event-loop thread. An error ends the window's creation.
Result<std::unique_ptr<HostedWebView>> make_web_view(const WebViewSite& site,
                                                     const WindowSpec& spec);

}  // namespace shell::win32
