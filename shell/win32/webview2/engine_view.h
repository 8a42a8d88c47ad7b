// The Windows web view: one engine controller inside a window's client area, its page scripts
// and hooks, the program's own pages, cookies and downloads. Its files by concern:
// engine_view.cpp (the engine's start, the window's calls, the hooks), engine_events.cpp (what
// the engine reports) and engine_calls.cpp (the calls made on the engine).
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell.h"
#include "shell/win32/web_view.h"
#include "shell/win32/webview2/com.h"
#include "shell/win32/webview2/loader.h"
#include "shell/win32/webview2/sdk.h"

namespace shell::win32::webview2 {

// How long the window's creation waits for the engine to start (its first start on a machine
// unpacks and launches the runtime's processes).
inline constexpr std::chrono::milliseconds kEngineStartBound{60000};

class EngineView final : public HostedWebView {
 public:
  EngineView(const WebViewSite& site, const WindowSpec& spec, Loader loader);
  ~EngineView() override;
  EngineView(const EngineView&) = delete;
  EngineView& operator=(const EngineView&) = delete;

  // Starts the engine in the window and waits for it (turning the loop's messages meanwhile),
  // registers the scripts and hooks, and loads the first page. Event-loop thread.
  Status start();

  // HostedWebView
  void set_bounds(const RECT& client) override;
  void set_visible(bool visible) override;
  void focus() override;
  void close() override;

  // The engine calls behind the seam's hooks, on the event-loop thread; `done` runs once,
  // there, when the engine has answered.
  Status load(const std::string& url);
  void list_cookies(std::function<void(Result<std::vector<Cookie>>)> done);
  Status remove_cookie(const Cookie& c);
  void clear_data(std::function<void(Status)> done);
  void run_script(const std::string& js, std::function<void(Result<std::string>)> done);
  // Writes the cookies through the engine's cookie manager; one outcome per cookie, or the
  // step that made the manager unreachable ("CoreWebView2: ", "ICoreWebView2_2: ",
  // "CookieManager: " and the engine's words).
  Result<std::vector<CookieWriteOutcome>> write_cookies(const std::vector<CookieWrite>& cookies);

 private:
  // A download the engine runs, and the handlers it carries.
  struct Download {
    ComPtr<ICoreWebView2DownloadOperation> operation;
    std::string url;
    std::string destination;
    EventRegistrationToken state_token{};
    EventRegistrationToken bytes_token{};
  };

  // WebView's hooks (the fronts have brought each call to the event-loop thread).
  Status navigate_impl(const std::string& url) override { return load(url); }
  Status evaluate_script_impl(const std::string& js) override;
  void evaluate_script_result_impl(const std::string& js, EngineReply<std::string> reply) override {
    run_script(js, std::move(reply));
  }
  std::string url_impl() override;
  void cookies_impl(EngineReply<std::vector<Cookie>> reply) override {
    list_cookies(std::move(reply));
  }
  void delete_cookie_impl(const Cookie& c, EngineReply<void> reply) override {
    reply(remove_cookie(c));
  }
  void clear_browsing_data_impl(EngineReply<void> reply) override { clear_data(std::move(reply)); }
  Status set_cookies_impl(std::vector<CookieWrite> cookies,
                          EngineReply<std::vector<CookieWriteOutcome>> reply) override {
    reply(write_cookies(cookies));
    return {};
  }
  Status set_zoom_impl(double level) override;
  std::uint64_t cookie_generation_impl() const override { return cookie_generation_.load(); }
  // Loaded as the program's own navigation (its own pages admit it).
  void show_error_page_impl(const std::string& address) override;

  Status create_environment();
  Status create_controller();
  Status configure();
  Status add_scripts();
  Status add_handlers();
  Result<ComPtr<ICoreWebView2CookieManager>> cookie_manager();

  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args, bool main_frame);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);
  HRESULT on_download_state(std::uint64_t id);
  HRESULT on_download_bytes(std::uint64_t id);
  HRESULT on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args);
  HRESULT on_permission(ICoreWebView2PermissionRequestedEventArgs* args);
  HRESULT on_external_scheme(ICoreWebView2LaunchingExternalUriSchemeEventArgs* args);
  void remember_url(const std::string& url);

  App& app_;
  HWND parent_;
  std::function<bool(const KeyPress&)> on_key_;
  const std::string first_page_;
  const std::string user_agent_;
  const std::string data_folder_;
  const std::vector<UserScript> scripts_;
  Loader loader_;

  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  // Tokens of the handlers added to the view and controller, removed at close.
  std::vector<std::pair<EventRegistrationToken, HRESULT (*)(EngineView&, EventRegistrationToken)>>
      tokens_;
  std::map<std::uint64_t, std::unique_ptr<Download>> downloads_;
  std::uint64_t next_download_ = 1;
  // The addresses of navigations the engine was given by this program (its own pages may only
  // be opened that way, or from one of them) and the address of each navigation under way.
  std::vector<std::string> own_navigations_;
  std::map<std::uint64_t, std::string> navigations_;
  bool own_document_ = false;
  bool closed_ = false;

  mutable std::mutex url_mutex_;
  std::string url_;
  std::atomic<std::uint64_t> cookie_generation_{0};
};

// UTF-16 of the program's own text for the engine's calls; invalid text gives an empty string.
std::wstring wide(const std::string& utf8);

// The failure a top-document load that the engine reports with `status` stands for.
LoadFailure load_failure_for(COREWEBVIEW2_WEB_ERROR_STATUS status);

// The path of a request for the program's own pages ("zelvio://app/index.html?x" gives
// "/index.html"); empty for any other address.
std::string own_page_path(const std::string& url);

}  // namespace shell::win32::webview2
