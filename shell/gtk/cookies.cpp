// Cookies of a web view's profile: list, write, delete, clear.
//
// The engine's cookie calls are asynchronous and answer on the event loop; the front
// (shell/web_view.cpp) has carried the call there and waits (bounded) for the reply. Nothing
// here ever turns the loop itself: a list of writes is a chain of engine adds, each started by
// the completion of the one before, so other callbacks run between the adds but never inside
// one.
#include <cmath>

#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

SameSite same_site_of(SoupSameSitePolicy p) {
  switch (p) {
    case SOUP_SAME_SITE_POLICY_NONE:
      return SameSite::None;
    case SOUP_SAME_SITE_POLICY_STRICT:
      return SameSite::Strict;
    case SOUP_SAME_SITE_POLICY_LAX:
    default:
      return SameSite::Lax;
  }
}

Cookie cookie_of(SoupCookie* c) {
  Cookie out;
  out.name = soup_cookie_get_name(c) ? soup_cookie_get_name(c) : "";
  out.value = soup_cookie_get_value(c) ? soup_cookie_get_value(c) : "";
  if (const char* d = soup_cookie_get_domain(c)) out.domain = d;
  if (const char* p = soup_cookie_get_path(c)) out.path = p;
  if (GDateTime* exp = soup_cookie_get_expires(c)) out.expires = g_date_time_to_unix(exp);
  out.secure = soup_cookie_get_secure(c) != 0;
  out.http_only = soup_cookie_get_http_only(c) != 0;
  out.same_site = same_site_of(soup_cookie_get_same_site_policy(c));
  return out;
}

using CookieList = GListPtr<SoupCookie, soup_cookie_free>;

}  // namespace

// ---------------------------------------------------------------- the engine's cookie calls

void ShellWebView::cookies_impl(EngineReply<std::vector<Cookie>> reply) {
  using Out = std::vector<Cookie>;
  if (!view_) return reply(err("the web view is gone"));
  webkit_cookie_manager_get_all_cookies(
      cookie_manager(), nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto answer = take<Out>(data);
        ErrorSlot error;
        CookieList list(webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                                     res, error.out()));
        if (error) return answer(err(error.text()));
        Out out;
        for (GList* l = list.get(); l; l = l->next)
          out.push_back(cookie_of(static_cast<SoupCookie*>(l->data)));
        answer(std::move(out));
      },
      hold<Out>(std::move(reply)));
}

namespace {

struct DeleteJob {
  EngineReply<void> reply;
  Cookie wanted;
};

bool same_cookie(SoupCookie* c, const Cookie& want) {
  auto eq = [](const char* a, const std::string& b) { return (a ? a : "") == b; };
  return eq(soup_cookie_get_name(c), want.name) &&
         (!want.domain || eq(soup_cookie_get_domain(c), *want.domain)) &&
         (!want.path || eq(soup_cookie_get_path(c), *want.path));
}

}  // namespace

void ShellWebView::delete_cookie_impl(const Cookie& c, EngineReply<void> reply) {
  if (!view_) return reply(err("the web view is gone"));
  // The engine deletes only a cookie that matches in every field, value included: look the
  // cookie up as the engine has it now and hand that one back.
  webkit_cookie_manager_get_all_cookies(
      cookie_manager(), nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<DeleteJob> job(static_cast<DeleteJob*>(data));
        ErrorSlot error;
        auto* cm = WEBKIT_COOKIE_MANAGER(source);
        CookieList list(webkit_cookie_manager_get_all_cookies_finish(cm, res, error.out()));
        if (error) return job->reply(err(error.text()));
        SoupCookie* found = nullptr;
        for (GList* l = list.get(); l && !found; l = l->next)
          if (same_cookie(static_cast<SoupCookie*>(l->data), job->wanted))
            found = static_cast<SoupCookie*>(l->data);
        if (!found) return job->reply(Status{});  // already gone
        webkit_cookie_manager_delete_cookie(
            cm, found, nullptr,
            [](GObject* src, GAsyncResult* res2, gpointer d2) {
              auto answer = take<void>(d2);
              ErrorSlot delete_error;
              if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res2,
                                                              delete_error.out())) {
                return answer(err(delete_error.text()));
              }
              answer(Status{});
            },
            hold<void>(std::move(job->reply)));
      },
      std::make_unique<DeleteJob>(DeleteJob{std::move(reply), c}).release());
}

void ShellWebView::clear_browsing_data_impl(EngineReply<void> reply) {
  if (!view_) return reply(err("the web view is gone"));
  webkit_website_data_manager_clear(
      data_manager_.get(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        auto answer = take<void>(data);
        ErrorSlot error;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), res,
                                                      error.out())) {
          return answer(err(error.text()));
        }
        answer(Status{});
      },
      hold<void>(std::move(reply)));
}

// ---------------------------------------------------------------- writing a list

namespace {

using SoupCookiePtr = OwnedBy<SoupCookie, soup_cookie_free>;

// A list being written, handed from each add's completion to the next add. It holds its own
// reference to the profile's data (which owns the cookie store), so a chain that outlives its
// caller (bound passed, loop stopped) never touches a web view object.
struct WriteChain {
  GRef<WebKitWebsiteDataManager> data;  // empty when the web view was gone at the start
  std::vector<CookieWrite> cookies;
  std::vector<CookieWriteOutcome> outcomes;
  EngineReply<std::vector<CookieWriteOutcome>> reply;
  SoupCookiePtr adding;  // the cookie whose add is under way
};

CookieWriteOutcome failed(CookieWriteStep step, std::string error) {
  return CookieWriteOutcome{step, std::move(error)};
}

SoupSameSitePolicy policy_of(SameSite s) {
  switch (s) {
    case SameSite::None:
      return SOUP_SAME_SITE_POLICY_NONE;
    case SameSite::Strict:
      return SOUP_SAME_SITE_POLICY_STRICT;
    case SameSite::Lax:
      break;
  }
  return SOUP_SAME_SITE_POLICY_LAX;
}

// The cookie as the engine takes it (the steps before the add), or nothing with `failure` set.
SoupCookiePtr build_cookie(const CookieWrite& c, CookieWriteOutcome& failure) {
  SoupCookiePtr cookie(
      soup_cookie_new(c.name.c_str(), c.value.c_str(), c.domain.c_str(), c.path.c_str(), -1));
  if (!cookie) {
    failure = failed(CookieWriteStep::Create, "invalid pointer");
    return nullptr;
  }
  if (!std::isfinite(c.expires)) {
    failure = failed(CookieWriteStep::SetExpires, "expiry is not a number");
    return nullptr;
  }
  // Range-checked before the conversion: GDateTime ends with the year 9999 anyway.
  GDateTimePtr expires(std::fabs(c.expires) < 1e15 ? g_date_time_new_from_unix_utc(
                                                         static_cast<gint64>(std::floor(c.expires)))
                                                   : nullptr);
  if (!expires) {
    failure = failed(CookieWriteStep::SetExpires, "expiry out of range");
    return nullptr;
  }
  soup_cookie_set_expires(cookie.get(), expires.get());
  soup_cookie_set_http_only(cookie.get(), c.http_only);
  soup_cookie_set_secure(cookie.get(), c.secure);
  soup_cookie_set_same_site_policy(cookie.get(), policy_of(c.same_site));
  return cookie;
}

void on_cookie_added(GObject* source, GAsyncResult* res, gpointer data);

// Writes from the first cookie without an outcome on: the steps that cannot wait are made at
// once, then the engine's add is started and its completion carries the chain on. After the
// last cookie the waiting worker gets the outcomes. Event-loop thread.
void write_next(std::unique_ptr<WriteChain> chain) {
  while (chain->outcomes.size() < chain->cookies.size()) {
    CookieWriteOutcome failure;
    SoupCookiePtr cookie = build_cookie(chain->cookies[chain->outcomes.size()], failure);
    if (!cookie) {
      chain->outcomes.push_back(std::move(failure));
      continue;
    }
    if (!chain->data) {
      chain->outcomes.push_back(failed(CookieWriteStep::Add, "the web view is gone"));
      continue;
    }
    chain->adding = std::move(cookie);
    WebKitCookieManager* manager =
        webkit_website_data_manager_get_cookie_manager(chain->data.get());
    SoupCookie* adding = chain->adding.get();
    webkit_cookie_manager_add_cookie(manager, adding, nullptr, on_cookie_added, chain.release());
    return;
  }
  chain->reply(std::move(chain->outcomes));
}

void on_cookie_added(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<WriteChain> chain(static_cast<WriteChain*>(data));
  chain->adding.reset();
  ErrorSlot error;
  if (webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), res, error.out())) {
    chain->outcomes.emplace_back();
  } else {
    chain->outcomes.push_back(failed(CookieWriteStep::Add, error.text()));
  }
  write_next(std::move(chain));
}

}  // namespace

Status ShellWebView::set_cookies_impl(std::vector<CookieWrite> cookies,
                                      EngineReply<std::vector<CookieWriteOutcome>> reply) {
  auto chain = std::make_unique<WriteChain>();
  chain->cookies = std::move(cookies);
  chain->reply = std::move(reply);
  if (view_)
    chain->data.reset(static_cast<WebKitWebsiteDataManager*>(g_object_ref(data_manager())));
  write_next(std::move(chain));
  return {};
}

}  // namespace shell::gtk
