// The Windows web view: what the engine reports, turned into the front's reports.
#include "shell/win32/webview2/engine_view.h"

#include <shlwapi.h>

#include <algorithm>

#include "base/log.h"
#include "base/platform.h"
#include "base/platform_windows.h"
#include "shell/seam/backend_rules.h"

namespace shell::win32::webview2 {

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

  // Only the schemes a web view loads start, in any frame; another one ("file:", "search-ms:",
  // "ms-msdt:", "mailto:" ...) is cancelled before the hook sees it.
  if (!web_view_loads_scheme(request.url)) {
    (void)args->put_Cancel(TRUE);
    return S_OK;
  }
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

HRESULT EngineView::on_permission(ICoreWebView2PermissionRequestedEventArgs* args) {
  if (!args) return E_POINTER;
  (void)args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
  return S_OK;
}

HRESULT EngineView::on_external_scheme(ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
  if (!args) return E_POINTER;
  (void)args->put_Cancel(TRUE);
  return S_OK;
}

}  // namespace shell::win32::webview2
