// The Windows web view's own engine calls, run under Wine against the recording stand-in of the
// engine's loader (webview2_stand_in.cpp, built as WebView2Loader.dll beside this test): what
// the backend asks of the engine at start, how it answers the engine's events (navigations,
// new windows, downloads, the program's own pages), the cookie apply through the cookie
// manager, and that it lets go of every engine object when the view closes. The engine itself
// is not here: what it does with these calls is for a machine with the runtime to show. The
// application is the Windows backend's own, built on the test's thread: the seam's fronts carry
// a worker's call to that thread's message loop, where the engine's objects live.
#include <objbase.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/platform_windows.h"
#include "shell/seam/backend_rules.h"
#include "shell/shell.h"
#include "shell/win32/web_view.h"
#include "shell/win32/webview2/engine_view.h"
#include "webapp_base/cookie_bridge.h"
#include "webview2_stand_in.h"

namespace {

using namespace std::chrono_literals;

constexpr char kUserAgent[] = "Mozilla/5.0 (test agent)";

std::vector<std::string> log_lines() {
  std::vector<std::string> out;
  std::istringstream in(stand_in_log());
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Whether `wanted` appear in the stand-in's log in this order (other lines between them).
::testing::AssertionResult logged_in_order(const std::vector<std::string>& wanted) {
  const auto lines = log_lines();
  std::size_t at = 0;
  for (const auto& w : wanted) {
    while (at < lines.size() && lines[at] != w) ++at;
    if (at == lines.size()) {
      std::string all;
      for (const auto& l : lines) all += "  " + l + "\n";
      return ::testing::AssertionFailure() << "not logged (in order): \"" << w << "\"\n" << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

bool logged(const std::string& line) {
  for (const auto& l : log_lines())
    if (l == line) return true;
  return false;
}

LRESULT CALLBACK plain_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HWND make_plain_window() {
  WNDCLASSW wc{};
  wc.lpfnWndProc = plain_window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"ZelvioWebViewTestWindow";
  RegisterClassW(&wc);
  // A message-only window: the tests run without a display, and the stand-in draws nothing.
  return CreateWindowExW(0, wc.lpszClassName, L"test", 0, 0, 0, 1280, 800, HWND_MESSAGE, nullptr,
                         wc.hInstance, nullptr);
}

class WebView2Backend : public ::testing::Test {
 protected:
  void SetUp() override {
    static char arg0[] = "webview2-backend-test";
    static char* argv[] = {arg0, nullptr};
    static std::atomic<int> serial{0};
    shell::BuildConfig config;
    config.product_name = "Zelvio Drive";
    // An identifier of its own for each application (its message window is named by it).
    config.identifier = "com.zelvio.webview2-test" + std::to_string(GetCurrentProcessId()) + "-" +
                        std::to_string(++serial);
    config.page_assets["/index.html"] = "<p>Loading</p>";
    config.page_assets["/error.html"] = "<p>Error</p>";
    builder_ = shell::make_platform_builder(1, argv);
    auto built = builder_->build(config);
    ASSERT_TRUE(built) << built.error();
    app_ = *built;
    window_ = make_plain_window();
    ASSERT_NE(window_, nullptr);
    stand_in_clear_log();
    // Each event is raised by the test itself.
    stand_in_auto_navigate(0);

    spec_.label = "main";
    spec_.first_page = "index.html";
    spec_.user_agent = kUserAgent;
    spec_.data_folder = shell::win::temp_folder() + "\\zelvio-webview2-test\\webview";
    spec_.scripts = {{"window.fontFix = 1;", true},
                     {"window.toolbarHide = 1;", true},
                     {"window.chrome = 1;", false}};
    spec_.hooks.on_page_load = [this](shell::WebView&, const std::string& url,
                                      shell::PageLoadEvent kind) {
      loads_.push_back((kind == shell::PageLoadEvent::Started ? "started " : "finished ") + url);
    };
    spec_.hooks.on_navigation = [this](const shell::NavigationRequest& r) {
      navigations_.push_back(r);
      return r.url.find("/__zelvio_win_chrome__/") != std::string::npos
                 ? shell::NavigationDecision::Cancel
                 : shell::NavigationDecision::Allow;
    };
    spec_.hooks.on_new_window = [this](const shell::NavigationRequest& r) {
      new_windows_.push_back(r);
    };
    spec_.hooks.on_download = [this](shell::WebView&, shell::DownloadEvent& e) {
      if (e.kind == shell::DownloadEvent::Kind::Started) {
        proposed_ = e.destination.value_or("");
        e.destination = "C:/users/test/Downloads/report (1).pdf";
      }
      if (e.kind == shell::DownloadEvent::Kind::Finished) downloads_.push_back(e);
    };
    spec_.hooks.on_load_failed = [this](shell::WebView&, const shell::LoadFailure& f) {
      failures_.push_back(f);
    };
    site_.app = app_;
    site_.parent = window_;
    site_.on_key = [](const shell::KeyPress&) { return false; };
  }

  void TearDown() override {
    view_.reset();
    if (window_) DestroyWindow(window_);
    builder_.reset();
  }

  void start() {
    auto made = shell::win32::make_web_view(site_, spec_);
    ASSERT_TRUE(made) << made.error();
    view_ = std::move(*made);
  }

  // Turns the thread's messages (the application's posted work, and the stand-in's answers, as
  // the engine's) until `done` holds.
  bool turn_until(const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
  }

  // Runs `fn` on a worker, as the modules call the view's waiting calls, turning the loop
  // meanwhile.
  void on_worker(const std::function<void()>& fn) {
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      fn();
      finished = true;
    });
    const bool ended = turn_until([&] { return finished.load(); });
    worker.join();
    ASSERT_TRUE(ended);
  }

  std::unique_ptr<shell::Builder> builder_;
  shell::App* app_ = nullptr;
  HWND window_ = nullptr;
  shell::WindowSpec spec_;
  shell::win32::WebViewSite site_;
  std::unique_ptr<shell::win32::HostedWebView> view_;
  std::vector<std::string> loads_;
  std::vector<shell::NavigationRequest> navigations_;
  std::vector<shell::NavigationRequest> new_windows_;
  std::vector<shell::DownloadEvent> downloads_;
  std::vector<shell::LoadFailure> failures_;
  std::string proposed_;
};

TEST_F(WebView2Backend, StartRegistersTheScriptsAndSettingsBeforeTheFirstPage) {
  start();
  EXPECT_TRUE(logged_in_order({
      "GetAvailableCoreWebView2BrowserVersionString",
      "CreateCoreWebView2EnvironmentWithOptions (installed) " + spec_.data_folder,
      "custom scheme zelvio secure 1 authority 1 origins 0",
      "CreateCoreWebView2Controller window",
      "put_IsStatusBarEnabled 0",
      std::string("put_UserAgent ") + kUserAgent,
      "put_IsNonClientRegionSupportEnabled 1",
      "put_PreferredColorScheme 0",
      "add_NavigationStarting",
      "add_FrameNavigationStarting",
      "add_NavigationCompleted",
      "add_NewWindowRequested",
      "AddWebResourceRequestedFilter zelvio://* 0",
      "add_WebResourceRequested",
      "add_DownloadStarting",
      "add_AcceleratorKeyPressed",
      // In their order; the third only in the top frame.
      "AddScriptToExecuteOnDocumentCreated all-frames 19",
      "AddScriptToExecuteOnDocumentCreated all-frames 23",
      "AddScriptToExecuteOnDocumentCreated top-frame 49",
      "Navigate zelvio://app/index.html",
  }));
  // The data folder is "webview" under the given one, made before the engine starts.
  // (The prefix's user is named with non-ASCII letters: the folder's path is wide.)
  auto folder = shell::win::to_wide_path(spec_.data_folder);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_NE(GetFileAttributesW(folder->c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(WebView2Backend, NavigationsAskTheHookWhichMayCancel) {
  start();
  ASSERT_EQ(stand_in_navigation_starting(L"zelvio://app/index.html", 0, 0), 0);
  stand_in_navigation_completed(1, 0);

  // Allowed: the main frame's document, a gesture of the user.
  EXPECT_EQ(stand_in_navigation_starting(L"https://www.zelvio.test/drive", 1, 0), 0);
  // Cancelled by the hook: an action address.
  EXPECT_EQ(
      stand_in_navigation_starting(L"https://www.zelvio.test/__zelvio_win_chrome__/close", 1, 0),
      1);
  // A frame of the page asks with main_frame false.
  EXPECT_EQ(stand_in_navigation_starting(L"https://sign-in.zelvio.test/frame", 0, 1), 0);

  ASSERT_EQ(navigations_.size(), 4u);
  EXPECT_EQ(navigations_[1],
            (shell::NavigationRequest{"https://www.zelvio.test/drive", true, false, true}));
  EXPECT_EQ(navigations_[2].url, "https://www.zelvio.test/__zelvio_win_chrome__/close");
  EXPECT_EQ(navigations_[3],
            (shell::NavigationRequest{"https://sign-in.zelvio.test/frame", false, false, false}));
  // Load events for the main frame's documents only, a cancelled one never starts.
  EXPECT_EQ(loads_, (std::vector<std::string>{"started zelvio://app/index.html",
                                              "finished zelvio://app/index.html",
                                              "started https://www.zelvio.test/drive"}));
}

TEST_F(WebView2Backend, TheProgramsOwnPagesAreOutOfReachOfRemotePages) {
  start();
  ASSERT_EQ(stand_in_navigation_starting(L"zelvio://app/index.html", 0, 0), 0);
  // Its own document gets its pages; only that scheme's host is served.
  EXPECT_EQ(stand_in_resource_requested(L"zelvio://app/index.html"), 200);
  EXPECT_EQ(stand_in_resource_requested(L"zelvio://other/index.html"), 404);
  stand_in_navigation_completed(1, 0);

  ASSERT_EQ(stand_in_navigation_starting(L"https://www.zelvio.test/", 1, 0), 0);
  const std::size_t asked = navigations_.size();
  // A remote document can neither open, frame nor load them.
  EXPECT_EQ(stand_in_navigation_starting(L"zelvio://app/index.html", 1, 0), 1);
  EXPECT_EQ(stand_in_navigation_starting(L"zelvio://app/index.html", 0, 1), 1);
  EXPECT_EQ(stand_in_resource_requested(L"zelvio://app/index.html"), 403);
  EXPECT_EQ(navigations_.size(), asked);  // refused before the hook

  // The program itself opens them (the error page, the loading page).
  on_worker([&] { ASSERT_TRUE(view_->navigate("zelvio://app/index.html")); });
  EXPECT_EQ(stand_in_navigation_starting(L"zelvio://app/index.html", 0, 0), 0);
  EXPECT_EQ(stand_in_resource_requested(L"zelvio://app/index.html"), 200);
}

// The error page stands in for a failed load from the web only: not for a load cut short by a
// newer one, nor for a failing address of another scheme.
TEST_F(WebView2Backend, AFailedLoadShowsTheErrorPageForAPageFromTheWebOnly) {
  start();
  using Kind = shell::LoadFailure::Kind;
  struct Case {
    const wchar_t* address;
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    std::optional<Kind> shown;  // absent: nothing shown
  };
  const Case cases[] = {
      {L"https://www.zelvio.test/", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED,
       Kind::Unreachable},
      {L"http://www.zelvio.test/plain", COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED,
       Kind::NotSecure},
      {L"HTTPS://www.zelvio.test/upper", COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT, Kind::Unreachable},
      {L"https://www.zelvio.test/other", COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, {}},
      {L"about:blank", COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED, {}},
      {L"data:text/html,<p>page</p>", COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT, {}},
  };
  for (const Case& c : cases) {
    failures_.clear();
    loads_.clear();
    stand_in_clear_log();
    ASSERT_EQ(stand_in_navigation_starting(c.address, 1, 0), 0);
    stand_in_navigation_completed(0, c.status);
    const auto utf8 = shell::win::to_utf8(c.address);
    ASSERT_TRUE(utf8.ok());
    const std::string& url = *utf8;
    // Reported as finished in every case, before anything is shown.
    EXPECT_EQ(loads_, (std::vector<std::string>{"started " + url, "finished " + url}));
    if (!c.shown) {
      EXPECT_TRUE(failures_.empty()) << url;
      for (const auto& line : log_lines())
        EXPECT_EQ(line.rfind("Navigate ", 0), std::string::npos) << url << ": " << line;
      continue;
    }
    ASSERT_EQ(failures_.size(), 1u) << url;
    EXPECT_EQ(failures_[0].kind, *c.shown);
    EXPECT_EQ(failures_[0].url, url);
    EXPECT_TRUE(
        logged("Navigate " + shell::error_page_address(failures_[0], app_->config().language)))
        << url;
  }
}

// The engine's developer tools and its own browser keys are off; the window's shortcuts still
// get every key, as the engine reports each one whatever that setting.
TEST_F(WebView2Backend, TheEnginesToolsAndBrowserKeysAreOffAndTheWindowsKeysStay) {
  std::vector<int> keys;
  site_.on_key = [&keys](const shell::KeyPress& k) {
    keys.push_back(k.function_key);
    return shell::shortcut_for_key(k).has_value();
  };
  start();
  EXPECT_TRUE(logged_in_order({
      "CreateCoreWebView2Controller window",
      "put_AreDevToolsEnabled 0",
      "put_AreBrowserAcceleratorKeysEnabled 0",
      "add_PermissionRequested",
      "add_LaunchingExternalUriScheme",
      "Navigate zelvio://app/index.html",
  }));
  EXPECT_EQ(stand_in_browser_keys_enabled(), 0);
  EXPECT_EQ(stand_in_accelerator_key(VK_F5), 1);   // Refresh: the window's
  EXPECT_EQ(stand_in_accelerator_key(VK_F12), 0);  // nobody's now: the page gets it
  EXPECT_EQ(keys, (std::vector<int>{5, 12}));
}

// Only the schemes the web view loads start, in the top frame and in the page's frames; any
// other is cancelled before the hook, so the system never launches it.
TEST_F(WebView2Backend, NavigationsToOtherProgramsSchemesAreCancelled) {
  start();
  ASSERT_EQ(stand_in_navigation_starting(L"https://www.zelvio.test/drive", 1, 0), 0);
  struct Case {
    const wchar_t* address;
    bool starts;
  };
  const Case cases[] = {
      {L"search-ms:query=report&crumb=location:\\\\attacker.test\\share", false},
      {L"ms-msdt:/id PCWDiagnostic /skip force", false},
      {L"MS-SETTINGS:privacy", false},
      {L"file:///C:/Windows/win.ini", false},
      {L"mailto:someone@zelvio.test", false},
      {L"https://www.zelvio.test/folder", true},
      {L"about:blank", true},
      {L"data:text/html,<p>x</p>", true},
      {L"blob:https://www.zelvio.test/7d1c", true},
  };
  for (const Case& c : cases) {
    for (int frame : {0, 1}) {
      const std::size_t asked = navigations_.size();
      stand_in_clear_log();
      const auto utf8 = shell::win::to_utf8(c.address);
      ASSERT_TRUE(utf8.ok());
      EXPECT_EQ(stand_in_navigation_starting(c.address, 1, frame), c.starts ? 0 : 1)
          << *utf8 << " frame " << frame;
      EXPECT_EQ(navigations_.size(), asked + (c.starts ? 1 : 0)) << *utf8;
      for (const auto& line : log_lines())
        EXPECT_EQ(line.rfind("launched by the system", 0), std::string::npos) << line;
    }
  }
}

// Where the engine asks to hand an address to the system by itself, the launch is cancelled.
TEST_F(WebView2Backend, AnExternalLaunchTheEngineAsksForIsCancelled) {
  start();
  for (const wchar_t* address : {L"ms-msdt:/id PCWDiagnostic", L"search-ms:query=x", L"tel:123"}) {
    EXPECT_EQ(stand_in_launching_external_uri_scheme(address, 1), 1);
    EXPECT_EQ(stand_in_launching_external_uri_scheme(address, 0), 1);
  }
  EXPECT_FALSE(logged("launched by the system tel:123"));
}

// The program grants the pages no permission: every kind is denied, none left to the engine's
// own prompt.
TEST_F(WebView2Backend, EveryPermissionRequestIsDenied) {
  start();
  for (COREWEBVIEW2_PERMISSION_KIND kind :
       {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, COREWEBVIEW2_PERMISSION_KIND_CAMERA,
        COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
        COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ,
        COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION})
    EXPECT_EQ(stand_in_permission_requested(L"https://www.zelvio.test/", kind),
              COREWEBVIEW2_PERMISSION_STATE_DENY)
        << static_cast<int>(kind);
}

TEST_F(WebView2Backend, ANewWindowIsRefusedAndHandedToTheHook) {
  start();
  EXPECT_EQ(stand_in_new_window(L"https://elsewhere.test/page", 1), 1);
  EXPECT_EQ(stand_in_new_window(L"about:blank", 0), 1);
  ASSERT_EQ(new_windows_.size(), 2u);
  EXPECT_EQ(new_windows_[0],
            (shell::NavigationRequest{"https://elsewhere.test/page", false, false, true}));
  EXPECT_EQ(new_windows_[1].url, "about:blank");
  EXPECT_FALSE(new_windows_[1].user_gesture);
}

TEST_F(WebView2Backend, ADownloadIsGivenTheHooksPathAndReportsItsEnd) {
  start();
  int handled = 0;
  const std::wstring given =
      stand_in_download_starting(L"https://www.zelvio.test/files/report.pdf",
                                 L"C:\\users\\test\\Downloads\\report.pdf", &handled);
  // The shared rule proposes the engine's name in the Downloads folder; the hook's path is
  // handed to the engine.
  auto downloads = app_->downloads_dir();
  ASSERT_TRUE(downloads) << downloads.error();
  EXPECT_EQ(proposed_, *downloads + "\\report.pdf");
  EXPECT_EQ(given, L"C:\\users\\test\\Downloads\\report (1).pdf");
  EXPECT_EQ(handled, 1);  // the engine's own download bubble stays hidden
  stand_in_download_ended(1);

  (void)stand_in_download_starting(L"https://www.zelvio.test/files/cut.bin", L"C:\\d\\cut.bin",
                                   &handled);
  stand_in_download_ended(0);

  ASSERT_EQ(downloads_.size(), 2u);
  EXPECT_TRUE(downloads_[0].success);
  EXPECT_EQ(downloads_[0].url, "https://www.zelvio.test/files/report.pdf");
  EXPECT_EQ(downloads_[0].destination, "C:\\users\\test\\Downloads\\report (1).pdf");
  EXPECT_FALSE(downloads_[1].success);  // interrupted, whatever part of it was written
  EXPECT_TRUE(logged("remove_StateChanged"));
}

TEST_F(WebView2Backend, TheCookieApplyWritesEachRecordAndLogsTheOneRejected) {
  start();
  stand_in_reject_cookie(L"b");
  auto record = [](std::string name, std::string same_site) {
    webapp::StoredCookie c;
    c.name = std::move(name);
    c.value = "v";
    c.domain = ".zelvio.test";
    c.path = "/";
    c.url = "https://zelvio.test/";
    c.secure = false;
    c.http_only = true;
    c.expiration_date = 1900000000;
    c.same_site = std::move(same_site);
    return c;
  };
  const std::vector<webapp::StoredCookie> records = {record("a", "Strict"), record("b", "lax"),
                                                     record("c", "no_restriction")};
  std::optional<shell::Result<std::size_t>> applied;
  // The capture's temporary file is named through the ANSI calls, which cannot name the
  // prefix's non-ASCII temporary folder: Wine's own, ASCII one for this process.
  ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", L"C:\\windows\\temp"));
  testing::internal::CaptureStderr();
  on_worker([&] { applied = webapp::apply_stored_cookies(*view_, records, 20s); });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(applied && *applied) << (applied ? applied->error() : "no answer");
  EXPECT_EQ(**applied, 2u);
  // One line, naming the rejected cookie (the words are the system's for E_INVALIDARG).
  const std::string head = "[cookies] webview2 applied 2, 1 failed (e.g. AddOrUpdateCookie b: ";
  EXPECT_EQ(err.rfind(head, 0), 0u) << err;
  EXPECT_TRUE(err.ends_with("(0x80070057))\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(logged_in_order({
      "get_CookieManager",
      "CreateCookie a .zelvio.test /",
      "put_Expires a 1900000000",
      "put_IsHttpOnly a 1",
      "put_IsSecure a 0",
      "put_SameSite a 1",  // "Strict" is not "strict": lax
      "AddOrUpdateCookie a",
      "CreateCookie b .zelvio.test /",
      "AddOrUpdateCookie b",
      "CreateCookie c .zelvio.test /",
      "put_IsSecure c 1",  // SameSite=None is kept only when Secure
      "put_SameSite c 0",
      "AddOrUpdateCookie c",
  }));

  // The cookies read back through the list, and go with the browsing data.
  std::optional<shell::Result<std::vector<shell::Cookie>>> listed;
  on_worker([&] { listed = view_->cookies(); });
  ASSERT_TRUE(listed && *listed);
  ASSERT_EQ((*listed)->size(), 2u);
  EXPECT_EQ((**listed)[0].name, "a");
  EXPECT_EQ((**listed)[0].expires, 1900000000);
  EXPECT_EQ((**listed)[1].same_site, shell::SameSite::None);
  on_worker([&] { ASSERT_TRUE(view_->delete_cookie((**listed)[0])); });
  EXPECT_TRUE(logged("DeleteCookie a"));
  on_worker([&] { ASSERT_TRUE(view_->clear_browsing_data()); });
  on_worker([&] { listed = view_->cookies(); });
  ASSERT_TRUE(listed && *listed);
  EXPECT_TRUE((*listed)->empty());
}

TEST_F(WebView2Backend, ZoomAndScriptsReachTheEngine) {
  start();
  ASSERT_TRUE(view_->set_zoom(1.25));
  EXPECT_TRUE(logged("put_ZoomFactor 125%"));
  std::optional<shell::Result<std::string>> result;
  on_worker([&] { result = view_->evaluate_script_result("1 + 1"); });
  ASSERT_TRUE(result && *result);
  EXPECT_EQ(**result, "null");
  EXPECT_TRUE(logged("ExecuteScript 5"));
}

TEST_F(WebView2Backend, EveryEngineObjectIsReleasedWhenTheViewCloses) {
  start();
  (void)stand_in_navigation_starting(L"https://www.zelvio.test/", 1, 0);
  int handled = 0;
  (void)stand_in_download_starting(L"https://www.zelvio.test/f", L"C:\\f", &handled);
  EXPECT_GT(stand_in_live_objects(), 0);
  view_->close();
  EXPECT_TRUE(logged_in_order({"remove_AcceleratorKeyPressed", "remove_NavigationStarting",
                               "remove_StateChanged", "Close"}));
  // Answers still queued for the loop hold nothing once delivered.
  EXPECT_TRUE(turn_until([] { return stand_in_live_objects() == 0; }))
      << stand_in_live_objects() << " objects still referenced";
  // Every call after the close fails instead of reaching the engine.
  std::optional<shell::Status> navigated;
  on_worker([&] { navigated = view_->navigate("https://www.zelvio.test/"); });
  ASSERT_TRUE(navigated);
  EXPECT_FALSE(*navigated);
}

}  // namespace

namespace {

TEST(WebView2Rules, OwnPagePathsAreThoseOfTheProgramsHostOnly) {
  using shell::win32::webview2::own_page_path;
  const struct {
    const char* url;
    const char* path;
  } cases[] = {
      {"zelvio://app/index.html", "/index.html"},
      {"ZELVIO://APP/error.html?kind=unreachable#top", "/error.html"},
      {"zelvio://app", "/"},
      {"zelvio://apple/index.html", ""},  // another host that starts alike
      {"zelvio://other/index.html", ""},
      {"https://app/index.html", ""},
      {"zelvio:", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(own_page_path(c.url), c.path) << c.url;
}

TEST(WebView2Rules, TheWindowsKeysAreTakenBeforeThePage) {
  using shell::Shortcut;
  // The virtual keys as the backend reads them (the test display's US layout), decided by the
  // front's one rule.
  auto shortcut_for_key = [](unsigned key, bool ctrl) {
    return shell::shortcut_for_key(shell::win32::key_press_for(key, {ctrl, false, false, false}));
  };
  const struct {
    unsigned key;
    bool ctrl;
    std::optional<Shortcut> shortcut;
  } cases[] = {
      {'R', true, Shortcut::Refresh},
      {VK_F5, false, Shortcut::Refresh},
      {'W', true, Shortcut::Close},
      {'Q', true, Shortcut::Quit},
      {VK_OEM_PLUS, true, Shortcut::ZoomIn},
      {VK_ADD, true, Shortcut::ZoomIn},
      {VK_OEM_MINUS, true, Shortcut::ZoomOut},
      {'0', true, Shortcut::ZoomReset},
      {VK_F11, false, Shortcut::FullScreen},
      {'R', false, std::nullopt},
      {'C', true, std::nullopt},
      {VK_F5, true, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shortcut_for_key(c.key, c.ctrl), c.shortcut) << c.key << (c.ctrl ? " with Ctrl" : "");
}

TEST(WebView2Rules, FailedLoadsAreToldApartByTheEnginesStatus) {
  using Kind = shell::LoadFailure::Kind;
  using shell::win32::webview2::load_failure_for;
  EXPECT_EQ(load_failure_for(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED).kind,
            Kind::Cancelled);
  EXPECT_EQ(load_failure_for(COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED).kind,
            Kind::NotSecure);
  EXPECT_EQ(load_failure_for(COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID).kind,
            Kind::NotSecure);
  EXPECT_EQ(load_failure_for(COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED).kind,
            Kind::Unreachable);
  EXPECT_FALSE(load_failure_for(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN).reason.empty());
}

// The one base of the program's own COM objects: each interface answers for itself, IUnknown
// is the same pointer whichever interface is asked (the identity COM callers compare), an
// interface the object does not have is refused, and the last reference frees it.
TEST(ComObject, AnswersItsInterfacesAndFreesItselfWithTheLastReference) {
  using shell::win32::ComPtr;
  using shell::win32::webview2::ComObject;
  struct Both final : ComObject<ICoreWebView2ExecuteScriptCompletedHandler,
                                ICoreWebView2CallDevToolsProtocolMethodCompletedHandler> {
    explicit Both(bool& freed)
        : ComObject(IID_ICoreWebView2ExecuteScriptCompletedHandler,
                    IID_ICoreWebView2CallDevToolsProtocolMethodCompletedHandler),
          freed_(freed) {}
    ~Both() override { freed_ = true; }
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT, LPCWSTR) override { return S_OK; }
    bool& freed_;
  };
  bool freed = false;
  auto script = ComPtr<ICoreWebView2ExecuteScriptCompletedHandler>::adopt(
      std::make_unique<Both>(freed).release());
  auto tools = script.query<ICoreWebView2CallDevToolsProtocolMethodCompletedHandler>(
      IID_ICoreWebView2CallDevToolsProtocolMethodCompletedHandler);
  ASSERT_TRUE(tools);
  auto again = tools.query<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler);
  EXPECT_EQ(again.get(), script.get());
  auto unknown_of_script = script.query<IUnknown>(IID_IUnknown);
  auto unknown_of_tools = tools.query<IUnknown>(IID_IUnknown);
  ASSERT_TRUE(unknown_of_script);
  EXPECT_EQ(unknown_of_script.get(), unknown_of_tools.get());

  HRESULT hr = S_OK;
  EXPECT_FALSE(script.query<ICoreWebView2Settings>(IID_ICoreWebView2Settings, &hr));
  EXPECT_EQ(hr, E_NOINTERFACE);
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(script->QueryInterface(IID_ICoreWebView2Settings, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(script->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  script.reset();
  again.reset();
  unknown_of_script.reset();
  unknown_of_tools.reset();
  EXPECT_FALSE(freed);
  tools.reset();
  EXPECT_TRUE(freed);
}

}  // namespace
