// The Windows web view: the calls made on the engine on the loop thread (loads, scripts,
// cookies, browsing data).
#include "shell/win32/webview2/engine_view.h"

#include <algorithm>

#include "base/log.h"
#include "base/platform.h"
#include "base/platform_windows.h"
#include "shell/seam/backend_rules.h"

namespace shell::win32::webview2 {
namespace {

// Carries the front's requests to the engine: loads, scripts, cookies and clearing the browsing
// data. Requests that finish later take a `done` callback, shared between the completion handler
// and the path where the engine refuses the call at once, so either can answer. Cookie calls fetch
// the cookie manager anew through the controller, and after close() the null pointers turn
// requests into errors. What may change cookies raises cookie_generation_, the count that tells
// the session's poll to look again.
SameSite same_site_of(COREWEBVIEW2_COOKIE_SAME_SITE_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_STRICT:
      return SameSite::Strict;
    case COREWEBVIEW2_COOKIE_SAME_SITE_KIND_NONE:
      return SameSite::None;
    // Lax, and a kind this code does not know, both count as Lax.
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

// A cookie without a readable name or value is an error. For the other attributes a failed getter
// leaves the default in `out`, so one missing attribute does not lose the cookie.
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
  // A session cookie keeps `expires` unset, as does one whose time cannot be read, since -1 fails
  // the last test. Fractions are cut downwards: 1000.9 becomes 1000, never later than the engine's
  // own time.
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

Status EngineView::load(const std::string& url) {
  if (!view_) return err("the web view is gone");
  // Noted before Navigate, so the entry is there when on_navigation_starting looks for it. That
  // handler takes one entry out per navigation and compares whole strings; without an entry, a
  // page of the program opens only in the main frame, from another of its pages.
  if (url_scheme(url) == std::string(kStartPageScheme)) own_navigations_.push_back(url);
  const HRESULT hr = view_->Navigate(wide(url).c_str());
  if (FAILED(hr)) {
    // A load that never began must not leave its entry behind, or a later navigation to the same
    // address by a page would pass as the program's.
    if (!own_navigations_.empty() && own_navigations_.back() == url) own_navigations_.pop_back();
    return err("Navigate: " + hresult_text(hr));
  }
  return {};
}

// `done` gets the result as JSON text, so a script that yields the string abc answers "abc" with
// its quotes. The handler holds only the shared callback and not the view, so an answer arriving
// after close() touches no member.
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

// Each step can fail in two ways, with an error code or with success and a null pointer; the
// second is reported as E_POINTER so that the message never shows a success code.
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
        // If the count cannot be read it stays 0, and the caller gets an empty list instead of an
        // error.
        UINT count = 0;
        (void)list->get_Count(&count);
        std::vector<Cookie> out;
        out.reserve(count);
        for (UINT i = 0; i < count; ++i) {
          ComPtr<ICoreWebView2Cookie> c;
          // An entry that cannot be fetched or read is left out; the rest are still listed.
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

// The engine deletes by name, domain and path, so a cookie object with the same three is made
// first. An unset path becomes "/", and an unset domain is passed as empty text.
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

// Needs the profile interfaces of a newer engine; without them `done` gets an error and nothing is
// cleared. The handler uses `this`, so the view object has to outlive the answer, even when
// close() came before it.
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
        // Raised on failure too, as part of the data may already be gone.
        cookie_generation_.fetch_add(1);
        (*shared)(FAILED(hr) ? Status(err("ClearBrowsingDataAll: " + hresult_text(hr))) : Status());
        return S_OK;
      });
  const HRESULT hr = profile2->ClearBrowsingDataAll(handler.get());
  if (FAILED(hr)) (*shared)(err("ClearBrowsingDataAll: " + hresult_text(hr)));
}

// Gives one outcome per cookie, in the order of `cookies`, and goes on after a cookie that fails.
// Only a missing cookie manager fails the whole call.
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
    // Each condition stores its own result in `hr`, so the chain stops at the first failing step
    // and names it. A cookie is added only after all its attributes were set; an outcome left
    // untouched means success.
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

}  // namespace shell::win32::webview2
