// The Windows web view over the engine's controller: its start and the window's calls.
#include "shell/win32/webview2/engine_view.h"

#include <shlwapi.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "base/log.h"
#include "base/platform.h"
#include "base/platform_windows.h"
#include "shell/seam/backend_rules.h"
#include "shell/win32/pump.h"
#include "shell/win32/webview2/options.h"

namespace shell::win32::webview2 {

// Hosts the engine's view in a window. make_web_view() finds the runtime, builds an EngineView and
// runs start(), which creates the environment, then the controller, applies the settings, adds
// event handlers and scripts, and loads the first page. The engine answers several of these steps
// later, so they turn the message loop until the answer comes or kEngineStartBound runs out. From
// then on the window's calls go to the controller, engine events go to the on_* methods, and
// close() releases everything. Two helpers here turn error statuses into words and recognise the
// program's own addresses.
std::wstring wide(const std::string& utf8) {
  auto w = win::to_wide(utf8);
  return w ? *w : std::wstring();
}

// ---------------------------------------------------------------- rules

LoadFailure load_failure_for(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  using Kind = LoadFailure::Kind;
  // The address stays empty here; on_navigation_completed fills it in from the navigation it
  // recorded.
  auto unreachable = [](const char* words) { return LoadFailure{Kind::Unreachable, {}, words}; };
  switch (status) {
    // Kept apart from the unreachable cases, and without words: a load that was stopped says
    // nothing about the server.
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return {Kind::Cancelled, {}, {}};
    // Certificate problems have a kind of their own, so that they are not reported as a server
    // that is down.
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CLIENT_CERTIFICATE_CONTAINS_ERRORS:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
      return {Kind::NotSecure,
              {},
              "The connection is not secure: the server's certificate could not be verified."};
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return unreachable(
          "The server's name could not be found. Check that this computer is connected to the "
          "internet.");
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return unreachable("The server took too long to answer.");
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return unreachable("The server could not be reached. The service may be down.");
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return unreachable("This computer is not connected to the network.");
    // Also takes the statuses not listed above, so every failure gets a kind, and all but a
    // cancelled one get words.
    default:
      return unreachable("The page could not be loaded.");
  }
}

// Gives the path of one of the program's own pages, or an empty string for any other address.
// Scheme and host are compared without regard to case, while the path keeps its case. After
// "://app", the rest "/start?x=1#top" gives "/start", and an empty rest gives "/".
std::string own_page_path(const std::string& url) {
  const std::string prefix = std::string(kStartPageScheme) + "://app";
  if (url.size() < prefix.size() ||
      !std::equal(prefix.begin(), prefix.end(), url.begin(),
                  [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
    return {};
  std::string rest = url.substr(prefix.size());
  // Query and fragment go before the slash is checked, so "://app?x=1" leaves an empty rest and
  // counts as "/" instead of being refused. With neither present, the whole rest is kept.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!rest.empty() && rest.front() != '/') return {};  // another host: "zelvio://apple/"
  return rest.empty() ? "/" : rest;
}

// ---------------------------------------------------------------- the view

EngineView::EngineView(const WebViewSite& site, const WindowSpec& spec, Loader loader)
    : HostedWebView(*site.app, spec.label, spec.hooks),
      app_(*site.app),
      parent_(site.parent),
      on_key_(site.on_key),
      first_page_(spec.first_page),
      user_agent_(spec.user_agent),
      data_folder_(spec.data_folder),
      scripts_(spec.scripts),
      loader_(std::move(loader)) {}

// Does nothing if the window closed the view before. It also cleans up after a start() that failed
// halfway, so close() has to cope with members that were never set.
EngineView::~EngineView() {
  close();
}

// The order matters: the controller is made from the environment, and settings, handlers and
// scripts must be in place before the first load. Without the handlers, a first page of the
// program's own scheme would find nobody to serve it. The first error ends the start, and what was
// made by then is released by close().
Status EngineView::start() {
  if (auto s = create_environment(); !s) return s;
  if (auto s = create_controller(); !s) return s;
  if (auto s = configure(); !s) return s;
  if (auto s = add_handlers(); !s) return s;
  if (auto s = add_scripts(); !s) return s;
  RECT client{};
  // A new controller has no area of its own yet, so it gets the window's current client area
  // before the page loads.
  GetClientRect(parent_, &client);
  set_bounds(client);
  return load(first_page_address(first_page_));
}

Status EngineView::create_environment() {
  // The data folder is made first; one that cannot be made is left to the engine to report.
  std::wstring folder;
  // An empty data folder is passed on as null, which leaves the choice of place to the engine.
  if (!data_folder_.empty()) {
    (void)make_private_folders(data_folder_);
    auto w = win::to_wide_path(data_folder_);
    if (!w) return err("web view data folder: " + w.error());
    folder = *w;
  }
  // Only a starting value: it is read after `answered` is true, when the handler has replaced it.
  HRESULT result = E_PENDING;
  bool answered = false;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this, &result, &answered](HRESULT hr, ICoreWebView2Environment* env) {
        result = hr;
        // The engine lends the pointer for the length of the callback; retain() takes a reference
        // of the view's own.
        if (SUCCEEDED(hr)) environment_ = ComPtr<ICoreWebView2Environment>::retain(env);
        answered = true;
        return S_OK;
      });
  // The engine learns of a custom scheme when the environment is created, so the scheme of the
  // program's pages has to go in here and cannot be added later.
  auto options = make_environment_options(wide(kStartPageScheme));
  // The first null stands for the browser folder: the engine uses the installed runtime.
  const HRESULT hr = loader_.create_environment(nullptr, folder.empty() ? nullptr : folder.c_str(),
                                                options.get(), handler.get());
  if (FAILED(hr)) return err("CreateCoreWebView2EnvironmentWithOptions: " + hresult_text(hr));
  // The answer is delivered through this thread's message loop, so a plain blocking wait would
  // hold back the very call it waits for.
  if (!pump_until([&] { return answered; }, kEngineStartBound))
    return err("the web engine did not start");
  // A success that brings no environment counts as a failure, since create_controller() uses
  // environment_ without a check.
  if (FAILED(result) || !environment_)
    return err("CreateCoreWebView2EnvironmentWithOptions: " +
               hresult_text(FAILED(result) ? result : E_POINTER));
  return {};
}

// Needs environment_, and leaves both controller_ and view_ set on success; the later steps of
// start() use them unchecked. The controller places, shows and focuses the view in the window,
// while view_ is the page side: navigation, scripts and events.
Status EngineView::create_controller() {
  HRESULT result = E_PENDING;
  bool answered = false;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [this, &result, &answered](HRESULT hr, ICoreWebView2Controller* controller) {
        result = hr;
        if (SUCCEEDED(hr)) controller_ = ComPtr<ICoreWebView2Controller>::retain(controller);
        answered = true;
        return S_OK;
      });
  const HRESULT hr = environment_->CreateCoreWebView2Controller(parent_, handler.get());
  if (FAILED(hr)) return err("CreateCoreWebView2Controller: " + hresult_text(hr));
  if (!pump_until([&] { return answered; }, kEngineStartBound))
    return err("the web engine's view did not start");
  if (FAILED(result) || !controller_)
    return err("CreateCoreWebView2Controller: " +
               hresult_text(FAILED(result) ? result : E_POINTER));
  const HRESULT got = controller_->get_CoreWebView2(view_.put());
  if (FAILED(got) || !view_)
    return err("CoreWebView2: " + hresult_text(FAILED(got) ? got : E_POINTER));
  return {};
}

// The settings object and a requested user agent are required, and failing on them ends the start.
// The other settings are best effort: their results are ignored, and an engine without the newer
// interfaces simply goes without them.
Status EngineView::configure() {
  ComPtr<ICoreWebView2Settings> settings;
  if (HRESULT hr = view_->get_Settings(settings.put()); FAILED(hr) || !settings)
    return err("Settings: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
  // The page's own status bubble and the engine's developer tools stay off; the page talks to
  // the program through navigations only, so no host objects or web messages.
  (void)settings->put_IsStatusBarEnabled(FALSE);
  (void)settings->put_AreDevToolsEnabled(FALSE);
  (void)settings->put_IsWebMessageEnabled(FALSE);
  (void)settings->put_AreHostObjectsAllowed(FALSE);
  // An empty user agent leaves the engine's own. One that was asked for but cannot be set is an
  // error, so pages never load under a different one than the window's spec names.
  if (!user_agent_.empty()) {
    auto settings2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2);
    if (!settings2) return err("ICoreWebView2Settings2: " + hresult_text(E_NOINTERFACE));
    if (HRESULT hr = settings2->put_UserAgent(wide(user_agent_).c_str()); FAILED(hr))
      return err("UserAgent: " + hresult_text(hr));
  }
  // The engine's own browser keys (find, print, reload, zoom, its tools) do nothing; the
  // engine still reports every key to the controller, so the window's shortcuts stay.
  if (auto settings3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
    (void)settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  // The page-drawn bar's drag regions ("app-region: drag") move the window.
  if (auto settings9 = settings.query<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9))
    (void)settings9->put_IsNonClientRegionSupportEnabled(TRUE);
  // Light or dark pages follow the system's choice, as the engine's own colour scheme.
  if (auto view13 = view_.query<ICoreWebView2_13>(IID_ICoreWebView2_13)) {
    // The colour scheme belongs to the profile and not to the view, so it holds for other views
    // that share the profile.
    ComPtr<ICoreWebView2Profile> profile;
    if (SUCCEEDED(view13->get_Profile(profile.put())) && profile)
      (void)profile->put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO);
  }
  return {};
}

// An error at one script ends the start, so the first page never runs with only part of the set.
Status EngineView::add_scripts() {
  // Registered one after another, each once the engine took the one before: the first page
  // is loaded only after all of them are in place.
  for (const UserScript& script : scripts_) {
    HRESULT result = E_PENDING;
    bool answered = false;
    auto handler = make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [&result, &answered](HRESULT hr, LPCWSTR) {
          result = hr;
          answered = true;
          return S_OK;
        });
    // The engine runs document-creation scripts in every frame.
    const std::wstring source =
        wide(script.all_frames ? script.source : top_frame_only_script(script.source));
    // There are three ways to fail, each with its own message: the engine refuses the call, gives
    // no answer within the bound, or answers with an error.
    const HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(source.c_str(), handler.get());
    if (FAILED(hr)) return err("AddScriptToExecuteOnDocumentCreated: " + hresult_text(hr));
    if (!pump_until([&] { return answered; }, kEngineStartBound))
      return err("AddScriptToExecuteOnDocumentCreated: no answer");
    if (FAILED(result)) return err("AddScriptToExecuteOnDocumentCreated: " + hresult_text(result));
  }
  return {};
}

// Must run after create_controller(), as it uses view_ and controller_ directly. Handlers hold a
// plain `this`, so they rely on the view object staying alive while the engine can call them.
// Events the program cannot do without end the start when they cannot be added; those of newer
// interfaces are skipped if the interface is missing.
Status EngineView::add_handlers() {
  auto added = [this](const char* what, HRESULT hr, EventRegistrationToken token,
                      HRESULT (*remove)(EngineView&, EventRegistrationToken)) -> Status {
    // The name of the engine's method leads the message, since the HRESULT alone would not tell
    // which of the many registrations failed.
    if (FAILED(hr)) return err(std::string(what) + ": " + hresult_text(hr));
    tokens_.emplace_back(token, remove);
    return {};
  };
  EventRegistrationToken token{};

  // Main-frame and frame navigations arrive as separate events but share one rule. The flag passed
  // on decides whether the program's pages may link to each other, and whether the load is
  // recorded and reported.
  auto starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return on_navigation_starting(args, true);
      });
  if (auto s = added("add_NavigationStarting",
                     view_->add_NavigationStarting(starting.get(), &token), token,
                     [](EngineView& v, EventRegistrationToken t) {
                       return v.view_->remove_NavigationStarting(t);
                     });
      !s)
    return s;

  auto frame_starting = make_handler<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
        return on_navigation_starting(args, false);
      });
  if (auto s = added("add_FrameNavigationStarting",
                     view_->add_FrameNavigationStarting(frame_starting.get(), &token), token,
                     [](EngineView& v, EventRegistrationToken t) {
                       return v.view_->remove_FrameNavigationStarting(t);
                     });
      !s)
    return s;

  // Completion is matched to its start by the navigation's id, which on_navigation_starting
  // recorded for the main frame.
  auto completed = make_handler<ICoreWebView2NavigationCompletedEventHandler>(
      IID_ICoreWebView2NavigationCompletedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
        return on_navigation_completed(args);
      });
  if (auto s = added("add_NavigationCompleted",
                     view_->add_NavigationCompleted(completed.get(), &token), token,
                     [](EngineView& v, EventRegistrationToken t) {
                       return v.view_->remove_NavigationCompleted(t);
                     });
      !s)
    return s;

  auto new_window = make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        return on_new_window(args);
      });
  if (auto s = added("add_NewWindowRequested",
                     view_->add_NewWindowRequested(new_window.get(), &token), token,
                     [](EngineView& v, EventRegistrationToken t) {
                       return v.view_->remove_NewWindowRequested(t);
                     });
      !s)
    return s;

  // Keeps the copy of the address that url_impl() returns. That copy is guarded by a mutex, so
  // reading the address needs no call on the engine, whose objects belong to the loop thread.
  auto source = make_handler<ICoreWebView2SourceChangedEventHandler>(
      IID_ICoreWebView2SourceChangedEventHandler,
      [this](ICoreWebView2* sender, ICoreWebView2SourceChangedEventArgs*) {
        CoString uri;
        if (sender && SUCCEEDED(sender->get_Source(uri.put()))) remember_url(uri.utf8());
        return S_OK;
      });
  if (auto s = added(
          "add_SourceChanged", view_->add_SourceChanged(source.get(), &token), token,
          [](EngineView& v, EventRegistrationToken t) { return v.view_->remove_SourceChanged(t); });
      !s)
    return s;

  // The program's own pages: requests of that scheme only.
  const std::wstring filter = wide(kStartPageScheme) + L"://*";
  // The engine raises WebResourceRequested only for addresses that match a filter, so without this
  // line on_resource_requested would never run. Ordinary web addresses do not match and load
  // without passing through the program.
  if (HRESULT hr = view_->AddWebResourceRequestedFilter(filter.c_str(),
                                                        COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      FAILED(hr))
    return err("AddWebResourceRequestedFilter: " + hresult_text(hr));
  auto resource = make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return on_resource_requested(args);
      });
  if (auto s = added("add_WebResourceRequested",
                     view_->add_WebResourceRequested(resource.get(), &token), token,
                     [](EngineView& v, EventRegistrationToken t) {
                       return v.view_->remove_WebResourceRequested(t);
                     });
      !s)
    return s;

  // Every response may carry cookies: the session's poll looks at the cookies again after one.
  if (auto view2 = view_.query<ICoreWebView2_2>(IID_ICoreWebView2_2)) {
    // Only the count is raised here; the cookies themselves are not read. On an engine without
    // this interface, finished navigations and the view's own cookie changes still raise it.
    auto response = make_handler<ICoreWebView2WebResourceResponseReceivedEventHandler>(
        IID_ICoreWebView2WebResourceResponseReceivedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebResourceResponseReceivedEventArgs*) {
          cookie_generation_.fetch_add(1);
          return S_OK;
        });
    if (auto s = added("add_WebResourceResponseReceived",
                       view2->add_WebResourceResponseReceived(response.get(), &token), token,
                       [](EngineView& v, EventRegistrationToken t) {
                         // The removal is a plain function without captures, so it asks the view
                         // for the newer interface again. If the view does not give it, there is
                         // nothing to call, and that counts as success.
                         auto v2 = v.view_.query<ICoreWebView2_2>(IID_ICoreWebView2_2);
                         return v2 ? v2->remove_WebResourceResponseReceived(t) : S_OK;
                       });
        !s)
      return s;
  }

  auto view4 = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
  // Required, unlike the optional interfaces: without this event the front would not be asked
  // where a download goes, nor hear of its end.
  if (!view4) return err("ICoreWebView2_4: " + hresult_text(E_NOINTERFACE));
  auto download = make_handler<ICoreWebView2DownloadStartingEventHandler>(
      IID_ICoreWebView2DownloadStartingEventHandler,
      [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
        return on_download_starting(args);
      });
  if (auto s =
          added("add_DownloadStarting", view4->add_DownloadStarting(download.get(), &token), token,
                [](EngineView& v, EventRegistrationToken t) {
                  auto v4 = v.view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
                  return v4 ? v4->remove_DownloadStarting(t) : S_OK;
                });
      !s)
    return s;

  // The program grants the pages nothing (camera, microphone, location, notifications ...):
  // every request is denied without the engine's prompt.
  auto permission = make_handler<ICoreWebView2PermissionRequestedEventHandler>(
      IID_ICoreWebView2PermissionRequestedEventHandler,
      [this](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) {
        return on_permission(args);
      });
  if (auto s = added("add_PermissionRequested",
                     view_->add_PermissionRequested(permission.get(), &token), token,
                     [](EngineView& v, EventRegistrationToken t) {
                       return v.view_->remove_PermissionRequested(t);
                     });
      !s)
    return s;

  // No address is handed to another program of the system by the engine ("search-ms:",
  // "ms-msdt:" ...); the navigation rule cancels them first, this where the engine asks anyway.
  if (auto view18 = view_.query<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
    // Left out on an engine without this interface; the scheme check in on_navigation_starting
    // works without it.
    auto external = make_handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
        IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
        [this](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
          return on_external_scheme(args);
        });
    if (auto s = added("add_LaunchingExternalUriScheme",
                       view18->add_LaunchingExternalUriScheme(external.get(), &token), token,
                       [](EngineView& v, EventRegistrationToken t) {
                         auto v18 = v.view_.query<ICoreWebView2_18>(IID_ICoreWebView2_18);
                         return v18 ? v18->remove_LaunchingExternalUriScheme(t) : S_OK;
                       });
        !s)
      return s;
  }

  // Keys are reported by the controller and not by the view, so this removal goes through
  // controller_, which must still be set when close() runs the list.
  auto key = make_handler<ICoreWebView2AcceleratorKeyPressedEventHandler>(
      IID_ICoreWebView2AcceleratorKeyPressedEventHandler,
      [this](ICoreWebView2Controller*, ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
        return on_key(args);
      });
  if (auto s = added("add_AcceleratorKeyPressed",
                     controller_->add_AcceleratorKeyPressed(key.get(), &token), token,
                     [](EngineView& v, EventRegistrationToken t) {
                       return v.controller_->remove_AcceleratorKeyPressed(t);
                     });
      !s)
    return s;
  return {};
}

// ---------------------------------------------------------------- window's calls

void EngineView::set_bounds(const RECT& client) {
  // There is no controller before start() has made one, nor after close(). The window's calls then
  // do nothing, so a late size or focus message does no harm.
  if (controller_) (void)controller_->put_Bounds(client);
}

void EngineView::set_visible(bool visible) {
  if (controller_) (void)controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void EngineView::focus() {
  if (controller_) (void)controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Releases the engine's objects but not this object. The order counts: the stored removals call
// through view_ and controller_, so they run before those are reset.
void EngineView::close() {
  if (closed_) return;
  // Set before any engine call, so that a second close() arriving while the first still works
  // returns at once.
  closed_ = true;
  for (auto it = tokens_.rbegin(); it != tokens_.rend(); ++it) (void)it->second(*this, it->first);
  tokens_.clear();
  // Downloads still running have handlers that hold `this` and an id. They are registered on the
  // operation and not on the view, so the list above does not cover them.
  for (auto& [id, d] : downloads_) {
    (void)d->operation->remove_StateChanged(d->state_token);
    (void)d->operation->remove_BytesReceivedChanged(d->bytes_token);
  }
  downloads_.clear();
  // Close() ends the engine's view explicitly instead of leaving that to the last reference, which
  // the engine or a pending handler might still hold.
  if (controller_) (void)controller_->Close();
  // From here on the null pointers are what load(), run_script(), cookie_manager() and the hooks
  // below test to answer that the view is gone.
  view_.reset();
  controller_.reset();
  environment_.reset();
}

// ---------------------------------------------------------------- hooks

Status EngineView::evaluate_script_impl(const std::string& js) {
  if (!view_) return err("the web view is gone");
  // The returned status says only that a view existed. The script's result, its errors and a
  // refusal by the engine all end in this empty callback; a caller that needs them uses
  // run_script().
  run_script(js, [](const Result<std::string>&) {});
  return {};
}

// The level is a factor and not a percentage: 1.0 is normal size, 1.25 shows the page at 125%.
Status EngineView::set_zoom_impl(double level) {
  if (!controller_) return err("the web view is gone");
  if (HRESULT hr = controller_->put_ZoomFactor(level); FAILED(hr))
    return err("ZoomFactor: " + hresult_text(hr));
  return {};
}

}  // namespace shell::win32::webview2

namespace shell::win32 {

Result<std::unique_ptr<HostedWebView>> make_web_view(const WebViewSite& site,
                                                     const WindowSpec& spec) {
  if (!site.app || !site.parent) return err("web view: no window to host it");
  // Checked before the view is built, so a computer without a usable runtime gets its error before
  // anything is created in the window.
  auto loader = webview2::require_runtime(site.app->config().product_name);
  if (!loader) return error_of(loader);
  auto view = std::make_unique<webview2::EngineView>(site, spec, std::move(*loader));
  // On failure `view` is destroyed on return, and its destructor closes whatever start() had
  // already made; the caller gets only the error.
  if (auto s = view->start(); !s) return error_of(s);
  return std::unique_ptr<HostedWebView>(std::move(view));
}

}  // namespace shell::win32
