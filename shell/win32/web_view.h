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
  // A key of the window's shortcuts (shell::Shortcut) the view took before its page: the window
  // hands it to the window-event handlers. Event-loop thread.
  std::function<void(Shortcut)> on_shortcut;
};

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
