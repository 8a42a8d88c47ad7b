// The Windows web view over the engine's controller.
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

namespace {

std::wstring wide(const std::string& utf8) {
  auto w = win::to_wide(utf8);
  return w ? *w : std::wstring();
}

SameSite same_site_of(COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT:
      return SameSite::Strict;
    case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE:
      return SameSite::None;
    default:
      return SameSite::Lax;
  }
}

COREWEBVIEW2_COOKIE_SAME_SITE_KIND engine_same_site(SameSite s) {
  switch (s) {
    case SameSite::Strict:
      return COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT;
    case SameSite::None:
      return COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE;
    case SameSite::Lax:
      break;
  }
  return COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
}

Result<Cookie> cookie_of(ICoreWebView2Cookie* c) {
  if (!c) return err("the engine gave no cookie");
  Cookie out;
  CoString name;
  CoString value;
  CoString domain;
  CoString path;
  if (FAILED(c->get_Name(name.put())) || FAILED(c->get_Value(value.put())))
    return err("the engine's cookie has no name or value");
  out.name = name.utf8();
  out.value = value.utf8();
  if (SUCCEEDED(c->get_Domain(domain.put())) && domain.get()) out.domain = domain.utf8();
  if (SUCCEEDED(c->get_Path(path.put())) && path.get()) out.path = path.utf8();
  BOOL session = FALSE;
  double expires = -1;
  if (SUCCEEDED(c->get_IsSession(&session)) && !session && SUCCEEDED(c->get_Expires(&expires)) &&
      expires >= 0)
    out.expires = static_cast<std::int64_t>(std::floor(expires));
  BOOL flag = FALSE;
  if (SUCCEEDED(c->get_IsSecure(&flag))) out.secure = flag != FALSE;
  if (SUCCEEDED(c->get_IsHttpOnly(&flag))) out.http_only = flag != FALSE;
  COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind = COREWEBVIEW2_COOKIE_SAME_SITE_KIND_LAX;
  if (SUCCEEDED(c->get_SameSite(&kind))) out.same_site = same_site_of(kind);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- rules

LoadFailure load_failure_for(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  using Kind = LoadFailure::Kind;
  auto unreachable = [](const char* words) { return LoadFailure{Kind::Unreachable, {}, words}; };
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED:
      return {Kind::Cancelled, {}, {}};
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
    default:
      return unreachable("The page could not be loaded.");
  }
}

std::string own_page_path(const std::string& url) {
  const std::string prefix = std::string(kStartPageScheme) + "://app";
  if (url.size() < prefix.size() ||
      !std::equal(prefix.begin(), prefix.end(), url.begin(),
                  [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
    return {};
  std::string rest = url.substr(prefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (!rest.empty() && rest.front() != '/') return {};  // another host: "zelvio://apple/"
  return rest.empty() ? "/" : rest;
}

// ---------------------------------------------------------------- the view

struct EngineView::Download {
  ComPtr<ICoreWebView2DownloadOperation> operation;
  std::string url;
  std::string destination;
  EventRegistrationToken state_token{};
  EventRegistrationToken bytes_token{};
};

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

EngineView::~EngineView() {
  close();
}

Status EngineView::start() {
  if (auto s = create_environment(); !s) return s;
  if (auto s = create_controller(); !s) return s;
  if (auto s = configure(); !s) return s;
  if (auto s = add_handlers(); !s) return s;
  if (auto s = add_scripts(); !s) return s;
  RECT client{};
  GetClientRect(parent_, &client);
  set_bounds(client);
  return load(first_page_address(first_page_));
}

Status EngineView::create_environment() {
  // The data folder is made first; one that cannot be made is left to the engine to report.
  std::wstring folder;
  if (!data_folder_.empty()) {
    (void)make_private_folders(data_folder_);
    auto w = win::to_wide_path(data_folder_);
    if (!w) return err("web view data folder: " + w.error());
    folder = *w;
  }
  HRESULT result = E_PENDING;
  bool answered = false;
  auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [this, &result, &answered](HRESULT hr, ICoreWebView2Environment* env) {
        result = hr;
        if (SUCCEEDED(hr)) environment_ = ComPtr<ICoreWebView2Environment>::retain(env);
        answered = true;
        return S_OK;
      });
  auto options = make_environment_options(wide(kStartPageScheme));
  const HRESULT hr = loader_.create_environment(nullptr, folder.empty() ? nullptr : folder.c_str(),
                                                options.get(), handler.get());
  if (FAILED(hr)) return err("CreateCoreWebView2EnvironmentWithOptions: " + hresult_text(hr));
  if (!pump_until([&] { return answered; }, kEngineStartBound))
    return err("the web engine did not start");
  if (FAILED(result) || !environment_)
    return err("CreateCoreWebView2EnvironmentWithOptions: " +
               hresult_text(FAILED(result) ? result : E_POINTER));
  return {};
}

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

Status EngineView::configure() {
  ComPtr<ICoreWebView2Settings> settings;
  if (HRESULT hr = view_->get_Settings(settings.put()); FAILED(hr) || !settings)
    return err("Settings: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
  // The page's own status bubble and the engine's browser keys stay off; the page talks to the
  // program through navigations only, so no host objects or web messages.
  (void)settings->put_IsStatusBarEnabled(FALSE);
  (void)settings->put_IsWebMessageEnabled(FALSE);
  (void)settings->put_AreHostObjectsAllowed(FALSE);
  if (!user_agent_.empty()) {
    auto settings2 = settings.query<ICoreWebView2Settings2>(IID_ICoreWebView2Settings2);
    if (!settings2) return err("ICoreWebView2Settings2: " + hresult_text(E_NOINTERFACE));
    if (HRESULT hr = settings2->put_UserAgent(wide(user_agent_).c_str()); FAILED(hr))
      return err("UserAgent: " + hresult_text(hr));
  }
  // The page-drawn bar's drag regions ("app-region: drag") move the window.
  if (auto settings9 = settings.query<ICoreWebView2Settings9>(IID_ICoreWebView2Settings9))
    (void)settings9->put_IsNonClientRegionSupportEnabled(TRUE);
  // Light or dark pages follow the system's choice, as the engine's own colour scheme.
  if (auto view13 = view_.query<ICoreWebView2_13>(IID_ICoreWebView2_13)) {
    ComPtr<ICoreWebView2Profile> profile;
    if (SUCCEEDED(view13->get_Profile(profile.put())) && profile)
      (void)profile->put_PreferredColorScheme(COREWEBVIEW2_PREFERRED_COLOR_SCHEME_AUTO);
  }
  return {};
}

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
    const HRESULT hr = view_->AddScriptToExecuteOnDocumentCreated(source.c_str(), handler.get());
    if (FAILED(hr)) return err("AddScriptToExecuteOnDocumentCreated: " + hresult_text(hr));
    if (!pump_until([&] { return answered; }, kEngineStartBound))
      return err("AddScriptToExecuteOnDocumentCreated: no answer");
    if (FAILED(result)) return err("AddScriptToExecuteOnDocumentCreated: " + hresult_text(result));
  }
  return {};
}

Status EngineView::add_handlers() {
  auto added = [this](const char* what, HRESULT hr, EventRegistrationToken token,
                      HRESULT (*remove)(EngineView&, EventRegistrationToken)) -> Status {
    if (FAILED(hr)) return err(std::string(what) + ": " + hresult_text(hr));
    tokens_.emplace_back(token, remove);
    return {};
  };
  EventRegistrationToken token{};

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
    auto response = make_handler<ICoreWebView2WebResourceResponseReceivedEventHandler>(
        IID_ICoreWebView2WebResourceResponseReceivedEventHandler,
        [this](ICoreWebView2*, ICoreWebView2WebResourceResponseReceivedEventArgs*) {
          cookie_generation_.fetch_add(1);
          return S_OK;
        });
    if (auto s = added("add_WebResourceResponseReceived",
                       view2->add_WebResourceResponseReceived(response.get(), &token), token,
                       [](EngineView& v, EventRegistrationToken t) {
                         auto v2 = v.view_.query<ICoreWebView2_2>(IID_ICoreWebView2_2);
                         return v2 ? v2->remove_WebResourceResponseReceived(t) : S_OK;
                       });
        !s)
      return s;
  }

  auto view4 = view_.query<ICoreWebView2_4>(IID_ICoreWebView2_4);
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

// ---------------------------------------------------------------- events

void EngineView::remember_url(const std::string& url) {
  std::lock_guard lock(url_mutex_);
  url_ = url;
}

std::string EngineView::url_impl() {
  std::lock_guard lock(url_mutex_);
  return url_;
}

HRESULT EngineView::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args,
                                           bool main_frame) {
  if (!args) return E_POINTER;
  CoString uri;
  if (FAILED(args->get_Uri(uri.put()))) return S_OK;
  NavigationRequest request;
  request.url = uri.utf8();
  request.main_frame = main_frame;
  BOOL user = FALSE;
  if (SUCCEEDED(args->get_IsUserInitiated(&user))) request.user_gesture = user != FALSE;

  // The program's own pages open only from the program (its navigations, or a page of its own
  // in the main frame); a page from the network can neither load nor frame them.
  const bool own_page = !own_page_path(request.url).empty() ||
                        url_scheme(request.url) == std::string(kStartPageScheme);
  if (own_page) {
    auto mine = std::find(own_navigations_.begin(), own_navigations_.end(), request.url);
    const bool from_program = mine != own_navigations_.end();
    if (from_program) own_navigations_.erase(mine);
    if (!from_program && !(main_frame && own_document_)) {
      (void)args->put_Cancel(TRUE);
      return S_OK;
    }
  }
  if (report_navigation(request) == NavigationDecision::Cancel) {
    (void)args->put_Cancel(TRUE);
    return S_OK;
  }
  if (main_frame) {
    own_document_ = own_page;
    UINT64 id = 0;
    if (SUCCEEDED(args->get_NavigationId(&id))) navigations_[id] = request.url;
    report_page_load(request.url, PageLoadEvent::Started);
  }
  return S_OK;
}

HRESULT EngineView::on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args) {
  if (!args) return E_POINTER;
  UINT64 id = 0;
  std::string address;
  if (SUCCEEDED(args->get_NavigationId(&id))) {
    auto it = navigations_.find(id);
    if (it == navigations_.end()) return S_OK;  // one this view cancelled: never started
    address = it->second;
    navigations_.erase(it);
  }
  cookie_generation_.fetch_add(1);
  CoString source;
  std::string current = address;
  if (SUCCEEDED(view_->get_Source(source.put())) && source.get()) current = source.utf8();
  report_page_load(current, PageLoadEvent::Finished);
  BOOL success = TRUE;
  (void)args->get_IsSuccess(&success);
  if (!success) {
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    (void)args->get_WebErrorStatus(&status);
    LoadFailure failure = load_failure_for(status);
    failure.url = address;
    (void)report_load_failed(failure);
    return S_OK;
  }
  if (wants_first_frame()) {
    // The engine reports no paint: a view that is shown draws its loaded page; a hidden one
    // draws nothing.
    BOOL visible = FALSE;
    const bool shown = controller_ && SUCCEEDED(controller_->get_IsVisible(&visible)) && visible &&
                       IsWindowVisible(parent_) && !IsIconic(parent_);
    report_first_frame(shown);
  }
  return S_OK;
}

void EngineView::show_error_page_impl(const std::string& address) {
  (void)load(address);
}

HRESULT EngineView::on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args) {
  if (!args) return E_POINTER;
  // Never a second window, whatever the hook makes of the address.
  (void)args->put_Handled(TRUE);
  CoString uri;
  NavigationRequest request;
  if (SUCCEEDED(args->get_Uri(uri.put()))) request.url = uri.utf8();
  request.main_frame = false;
  BOOL user = FALSE;
  if (SUCCEEDED(args->get_IsUserInitiated(&user))) request.user_gesture = user != FALSE;
  report_new_window(request);
  return S_OK;
}

HRESULT EngineView::on_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!args || !environment_) return E_POINTER;
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  CoString uri;
  if (FAILED(request->get_Uri(uri.put()))) return S_OK;
  const std::string path = own_page_path(uri.utf8());
  // Served to the program's own documents only.
  std::string_view page =
      own_document_ && !path.empty() ? page_asset_for(app_.config(), path) : std::string_view();
  ComPtr<IStream> body;
  int status = 200;
  const wchar_t* reason = L"OK";
  if (page.empty()) {
    status = own_document_ ? 404 : 403;
    reason = own_document_ ? L"Not Found" : L"Forbidden";
  } else {
    body = ComPtr<IStream>::adopt(SHCreateMemStream(reinterpret_cast<const BYTE*>(page.data()),
                                                    static_cast<UINT>(page.size())));
  }
  ComPtr<ICoreWebView2WebResourceResponse> response;
  const HRESULT hr = environment_->CreateWebResourceResponse(
      body.get(), status, reason, L"Content-Type: text/html; charset=utf-8", response.put());
  if (SUCCEEDED(hr) && response) (void)args->put_Response(response.get());
  return S_OK;
}

HRESULT EngineView::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  if (!args) return E_POINTER;
  auto download = std::make_unique<Download>();
  if (FAILED(args->get_DownloadOperation(download->operation.put())) || !download->operation)
    return S_OK;
  CoString uri;
  if (SUCCEEDED(download->operation->get_Uri(uri.put()))) download->url = uri.utf8();
  CoString proposed;
  std::string suggested;
  if (SUCCEEDED(args->get_ResultFilePath(proposed.put())) && proposed.get()) {
    // The engine proposes a whole path; the shared rule takes its last part as the name.
    suggested = narrow(std::filesystem::path(proposed.wide()).filename().c_str());
  }
  download->destination = report_download_started(download->url, suggested);
  if (auto path = win::to_wide_path(download->destination))
    (void)args->put_ResultFilePath(path->c_str());
  // The engine's own download bubble stays hidden: the program announces the result.
  (void)args->put_Handled(TRUE);

  const std::uint64_t id = next_download_++;
  auto state = make_handler<ICoreWebView2StateChangedEventHandler>(
      IID_ICoreWebView2StateChangedEventHandler,
      [this, id](ICoreWebView2DownloadOperation*, IUnknown*) { return on_download_state(id); });
  (void)download->operation->add_StateChanged(state.get(), &download->state_token);
  auto bytes = make_handler<ICoreWebView2BytesReceivedChangedEventHandler>(
      IID_ICoreWebView2BytesReceivedChangedEventHandler,
      [this, id](ICoreWebView2DownloadOperation*, IUnknown*) { return on_download_bytes(id); });
  (void)download->operation->add_BytesReceivedChanged(bytes.get(), &download->bytes_token);
  downloads_.emplace(id, std::move(download));
  return S_OK;
}

HRESULT EngineView::on_download_bytes(std::uint64_t id) {
  auto it = downloads_.find(id);
  if (it == downloads_.end()) return S_OK;
  Download& d = *it->second;
  std::optional<double> fraction;
  INT64 total = 0;
  INT64 received = 0;
  if (SUCCEEDED(d.operation->get_TotalBytesToReceive(&total)) && total > 0 &&
      SUCCEEDED(d.operation->get_BytesReceived(&received)))
    fraction = std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
  report_download_progress(d.url, d.destination, fraction);
  return S_OK;
}

HRESULT EngineView::on_download_state(std::uint64_t id) {
  auto it = downloads_.find(id);
  if (it == downloads_.end()) return S_OK;
  Download& d = *it->second;
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  if (FAILED(d.operation->get_State(&state)) || state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
    return S_OK;
  // An interrupted download is a failure even when part of the file was written.
  const bool success = state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
  std::string destination = d.destination;
  CoString path;
  if (SUCCEEDED(d.operation->get_ResultFilePath(path.put())) && path.get() && *path.get())
    destination = path.utf8();
  (void)d.operation->remove_StateChanged(d.state_token);
  (void)d.operation->remove_BytesReceivedChanged(d.bytes_token);
  // Taken out before the hook runs: the hook may start anything, the entry is done.
  std::unique_ptr<Download> done = std::move(it->second);
  downloads_.erase(it);
  report_download_finished(done->url, destination, success);
  return S_OK;
}

HRESULT EngineView::on_key(ICoreWebView2AcceleratorKeyPressedEventArgs* args) {
  if (!args) return E_POINTER;
  COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP;
  UINT key = 0;
  if (FAILED(args->get_KeyEventKind(&kind)) || FAILED(args->get_VirtualKey(&key))) return S_OK;
  if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN) return S_OK;
  // A key the window takes never reaches the page; any other goes on.
  if (on_key_ && on_key_(key_press_now(key))) (void)args->put_Handled(TRUE);
  return S_OK;
}

// ---------------------------------------------------------------- engine calls (loop thread)

Status EngineView::load(const std::string& url) {
  if (!view_) return err("the web view is gone");
  if (url_scheme(url) == std::string(kStartPageScheme)) own_navigations_.push_back(url);
  const HRESULT hr = view_->Navigate(wide(url).c_str());
  if (FAILED(hr)) {
    if (!own_navigations_.empty() && own_navigations_.back() == url) own_navigations_.pop_back();
    return err("Navigate: " + hresult_text(hr));
  }
  return {};
}

void EngineView::run_script(const std::string& js, std::function<void(Result<std::string>)> done) {
  if (!view_) return done(err("the web view is gone"));
  auto shared = std::make_shared<std::function<void(Result<std::string>)>>(std::move(done));
  auto handler = make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
      IID_ICoreWebView2ExecuteScriptCompletedHandler, [shared](HRESULT hr, LPCWSTR json) {
        if (FAILED(hr)) {
          (*shared)(err(hresult_text(hr)));
        } else {
          // undefined has no JSON form; the engine answers "null" for it too.
          std::string text = narrow(json);
          (*shared)(text.empty() ? std::string("null") : text);
        }
        return S_OK;
      });
  const HRESULT hr = view_->ExecuteScript(wide(js).c_str(), handler.get());
  if (FAILED(hr)) (*shared)(err("ExecuteScript: " + hresult_text(hr)));
}

Result<ComPtr<ICoreWebView2CookieManager>> EngineView::cookie_manager() {
  if (!controller_) return err("CoreWebView2: the web view is gone");
  ComPtr<ICoreWebView2> core;
  if (HRESULT hr = controller_->get_CoreWebView2(core.put()); FAILED(hr) || !core)
    return err("CoreWebView2: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
  HRESULT qi = S_OK;
  auto core2 = core.query<ICoreWebView2_2>(IID_ICoreWebView2_2, &qi);
  if (!core2) return err("ICoreWebView2_2: " + hresult_text(FAILED(qi) ? qi : E_NOINTERFACE));
  ComPtr<ICoreWebView2CookieManager> manager;
  if (HRESULT hr = core2->get_CookieManager(manager.put()); FAILED(hr) || !manager)
    return err("CookieManager: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
  return manager;
}

void EngineView::list_cookies(std::function<void(Result<std::vector<Cookie>>)> done) {
  auto manager = cookie_manager();
  if (!manager) return done(error_of(manager));
  auto shared = std::make_shared<decltype(done)>(std::move(done));
  auto handler = make_handler<ICoreWebView2GetCookiesCompletedHandler>(
      IID_ICoreWebView2GetCookiesCompletedHandler,
      [shared](HRESULT hr, ICoreWebView2CookieList* list) {
        if (FAILED(hr) || !list) {
          (*shared)(err("GetCookies: " + hresult_text(FAILED(hr) ? hr : E_POINTER)));
          return S_OK;
        }
        UINT count = 0;
        (void)list->get_Count(&count);
        std::vector<Cookie> out;
        out.reserve(count);
        for (UINT i = 0; i < count; ++i) {
          ComPtr<ICoreWebView2Cookie> c;
          if (FAILED(list->GetValueAtIndex(i, c.put()))) continue;
          if (auto cookie = cookie_of(c.get())) out.push_back(std::move(*cookie));
        }
        (*shared)(std::move(out));
        return S_OK;
      });
  // An empty address: every cookie of the profile.
  const HRESULT hr = (*manager)->GetCookies(L"", handler.get());
  if (FAILED(hr)) (*shared)(err("GetCookies: " + hresult_text(hr)));
}

Status EngineView::remove_cookie(const Cookie& c) {
  auto manager = cookie_manager();
  if (!manager) return error_of(manager);
  ComPtr<ICoreWebView2Cookie> cookie;
  const HRESULT hr = (*manager)->CreateCookie(wide(c.name).c_str(), wide(c.value).c_str(),
                                              wide(c.domain.value_or("")).c_str(),
                                              wide(c.path.value_or("/")).c_str(), cookie.put());
  if (FAILED(hr) || !cookie)
    return err("CreateCookie: " + hresult_text(FAILED(hr) ? hr : E_POINTER));
  if (HRESULT del = (*manager)->DeleteCookie(cookie.get()); FAILED(del))
    return err("DeleteCookie: " + hresult_text(del));
  cookie_generation_.fetch_add(1);
  return {};
}

void EngineView::clear_data(std::function<void(Status)> done) {
  if (!view_) return done(err("the web view is gone"));
  auto view13 = view_.query<ICoreWebView2_13>(IID_ICoreWebView2_13);
  if (!view13) return done(err("ICoreWebView2_13: " + hresult_text(E_NOINTERFACE)));
  ComPtr<ICoreWebView2Profile> profile;
  if (HRESULT hr = view13->get_Profile(profile.put()); FAILED(hr) || !profile)
    return done(err("Profile: " + hresult_text(FAILED(hr) ? hr : E_POINTER)));
  auto profile2 = profile.query<ICoreWebView2Profile2>(IID_ICoreWebView2Profile2);
  if (!profile2) return done(err("ICoreWebView2Profile2: " + hresult_text(E_NOINTERFACE)));
  auto shared = std::make_shared<decltype(done)>(std::move(done));
  auto handler = make_handler<ICoreWebView2ClearBrowsingDataCompletedHandler>(
      IID_ICoreWebView2ClearBrowsingDataCompletedHandler, [this, shared](HRESULT hr) {
        cookie_generation_.fetch_add(1);
        (*shared)(FAILED(hr) ? Status(err("ClearBrowsingDataAll: " + hresult_text(hr))) : Status());
        return S_OK;
      });
  const HRESULT hr = profile2->ClearBrowsingDataAll(handler.get());
  if (FAILED(hr)) (*shared)(err("ClearBrowsingDataAll: " + hresult_text(hr)));
}

Result<std::vector<CookieWriteOutcome>> EngineView::write_cookies(
    const std::vector<CookieWrite>& cookies) {
  auto manager = cookie_manager();
  if (!manager) return error_of(manager);
  std::vector<CookieWriteOutcome> outcomes;
  outcomes.reserve(cookies.size());
  for (const CookieWrite& w : cookies) {
    CookieWriteOutcome outcome;
    auto failed = [&outcome](CookieWriteStep step, HRESULT hr) {
      outcome.failed_step = step;
      outcome.error = hresult_text(hr);
    };
    ComPtr<ICoreWebView2Cookie> cookie;
    HRESULT hr =
        (*manager)->CreateCookie(wide(w.name).c_str(), wide(w.value).c_str(),
                                 wide(w.domain).c_str(), wide(w.path).c_str(), cookie.put());
    if (SUCCEEDED(hr) && !cookie) hr = E_POINTER;  // success without a cookie
    if (FAILED(hr)) {
      failed(CookieWriteStep::Create, hr);
    } else if (FAILED(hr = cookie->put_Expires(w.expires))) {
      failed(CookieWriteStep::SetExpires, hr);
    } else if (FAILED(hr = cookie->put_IsHttpOnly(w.http_only ? TRUE : FALSE))) {
      failed(CookieWriteStep::SetHttpOnly, hr);
      // A SameSite=None cookie is kept only when Secure.
    } else if (FAILED(hr = cookie->put_IsSecure(
                          w.secure || w.same_site == SameSite::None ? TRUE : FALSE))) {
      failed(CookieWriteStep::SetSecure, hr);
    } else if (FAILED(hr = cookie->put_SameSite(engine_same_site(w.same_site)))) {
      failed(CookieWriteStep::SetSameSite, hr);
    } else if (FAILED(hr = (*manager)->AddOrUpdateCookie(cookie.get()))) {
      failed(CookieWriteStep::Add, hr);
    }
    outcomes.push_back(std::move(outcome));
  }
  cookie_generation_.fetch_add(1);
  return outcomes;
}

// ---------------------------------------------------------------- window's calls

void EngineView::set_bounds(const RECT& client) {
  if (controller_) (void)controller_->put_Bounds(client);
}

void EngineView::set_visible(bool visible) {
  if (controller_) (void)controller_->put_IsVisible(visible ? TRUE : FALSE);
}

void EngineView::focus() {
  if (controller_) (void)controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void EngineView::close() {
  if (closed_) return;
  closed_ = true;
  for (auto it = tokens_.rbegin(); it != tokens_.rend(); ++it) (void)it->second(*this, it->first);
  tokens_.clear();
  for (auto& [id, d] : downloads_) {
    (void)d->operation->remove_StateChanged(d->state_token);
    (void)d->operation->remove_BytesReceivedChanged(d->bytes_token);
  }
  downloads_.clear();
  if (controller_) (void)controller_->Close();
  view_.reset();
  controller_.reset();
  environment_.reset();
}

// ---------------------------------------------------------------- hooks

Status EngineView::evaluate_script_impl(const std::string& js) {
  if (!view_) return err("the web view is gone");
  run_script(js, [](const Result<std::string>&) {});
  return {};
}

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
  auto loader = webview2::require_runtime(site.app->config().product_name);
  if (!loader) return error_of(loader);
  auto view = std::make_unique<webview2::EngineView>(site, spec, std::move(*loader));
  if (auto s = view->start(); !s) return error_of(s);
  return std::unique_ptr<HostedWebView>(std::move(view));
}

}  // namespace shell::win32
