// Cookies of a web view's profile: list, delete, clear, and the cookie manager handed to jobs
// on the event-loop thread.
//
// The engine's cookie calls are asynchronous and answer on the event loop. Workers carry a call
// to the loop and wait (bounded) for its answer. A cookie-manager job runs on the loop itself,
// where nothing may wait for the loop: add_or_update starts the engine's add and then keeps the
// loop turning (a nested, bounded iteration) until the engine has answered, so the job gets
// the real outcome of each add, in order, without a worker and without deadlock.
#include <cmath>

#include "shell/gtk/internal.h"

namespace shell::gtk {
namespace {

// How long one add may keep a job waiting for the engine.
constexpr std::chrono::milliseconds kCookieAddBound{5000};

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

struct CookieList {
  explicit CookieList(GList* l) : list(l) {}
  ~CookieList() { g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free)); }
  CookieList(const CookieList&) = delete;
  CookieList& operator=(const CookieList&) = delete;
  GList* list;
};

// ---------------------------------------------------------------- cookie manager for jobs

class SoupCookieDraft final : public CookieDraft {
 public:
  explicit SoupCookieDraft(SoupCookie* c) : cookie_(c) {}
  ~SoupCookieDraft() override { soup_cookie_free(cookie_); }
  SoupCookieDraft(const SoupCookieDraft&) = delete;
  SoupCookieDraft& operator=(const SoupCookieDraft&) = delete;

  Status set_expires(double seconds) override {
    if (!std::isfinite(seconds)) return err("expiry is not a number");
    GDateTime* dt = g_date_time_new_from_unix_utc(static_cast<gint64>(std::floor(seconds)));
    if (!dt) return err("expiry out of range");
    soup_cookie_set_expires(cookie_, dt);
    g_date_time_unref(dt);
    return {};
  }
  Status set_http_only(bool v) override {
    soup_cookie_set_http_only(cookie_, v);
    return {};
  }
  Status set_secure(bool v) override {
    soup_cookie_set_secure(cookie_, v);
    return {};
  }
  Status set_same_site(SameSite v) override {
    soup_cookie_set_same_site_policy(cookie_, v == SameSite::None     ? SOUP_SAME_SITE_POLICY_NONE
                                              : v == SameSite::Strict ? SOUP_SAME_SITE_POLICY_STRICT
                                                                      : SOUP_SAME_SITE_POLICY_LAX);
    return {};
  }
  SoupCookie* get() const { return cookie_; }

 private:
  SoupCookie* cookie_;
};

struct AddState {
  bool done = false;
  bool timed_out = false;
  std::optional<std::string> error;
};

class EngineCookieManager final : public CookieManager {
 public:
  explicit EngineCookieManager(ShellWebView& view) : view_(view) {}

  Result<std::unique_ptr<CookieDraft>> create_cookie(const std::string& name,
                                                     const std::string& value,
                                                     const std::string& domain,
                                                     const std::string& path) override {
    SoupCookie* c = soup_cookie_new(name.c_str(), value.c_str(), domain.c_str(), path.c_str(), -1);
    if (!c) return err("the cookie could not be created");
    return std::unique_ptr<CookieDraft>(std::make_unique<SoupCookieDraft>(c));
  }

  Status add_or_update(CookieDraft& draft) override {
    auto* d = dynamic_cast<SoupCookieDraft*>(&draft);
    if (!d) return err("not a cookie of this manager");
    if (!view_.view()) return err("the web view is gone");
    // A cross-site cookie must be Secure (browsers of another engine refuse it otherwise);
    // this engine would keep it, so the rule is applied here.
    if (soup_cookie_get_same_site_policy(d->get()) == SOUP_SAME_SITE_POLICY_NONE)
      soup_cookie_set_secure(d->get(), TRUE);

    auto state = std::make_shared<AddState>();
    webkit_cookie_manager_add_cookie(
        view_.cookie_manager(), d->get(), nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::shared_ptr<AddState>> h(
              static_cast<std::shared_ptr<AddState>*>(data));
          GError* raw = nullptr;
          if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), res, &raw)) {
            GErrorPtr e(raw);
            (*h)->error = error_text(e.get());
          }
          (*h)->done = true;
        },
        std::make_unique<std::shared_ptr<AddState>>(state).release());

    // Keep the loop turning until the engine answers; a timer wakes the wait at the bound.
    auto timer_state = std::make_unique<std::shared_ptr<AddState>>(state);
    guint timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kCookieAddBound.count()),
        [](gpointer data) -> gboolean {
          (*static_cast<std::shared_ptr<AddState>*>(data))->timed_out = true;
          return G_SOURCE_REMOVE;
        },
        timer_state.release(),
        [](gpointer data) {
          std::unique_ptr<std::shared_ptr<AddState>>(static_cast<std::shared_ptr<AddState>*>(data));
        });
    while (!state->done && !state->timed_out) g_main_context_iteration(nullptr, TRUE);
    if (!state->timed_out) g_source_remove(timer);
    if (!state->done) return err("the engine did not answer");
    if (state->error) return err(*state->error);
    return {};
  }

 private:
  ShellWebView& view_;
};

}  // namespace

// ---------------------------------------------------------------- worker-side operations

Result<std::vector<Cookie>> ShellWebView::cookies() {
  using Out = std::vector<Cookie>;
  return app_.call_and_wait<Out>([this](std::shared_ptr<Reply<Out>> r) {
    if (!view_) return r->set(err("the web view is gone"));
    webkit_cookie_manager_get_all_cookies(
        cookie_manager(), nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto reply = take<Out>(data);
          GError* raw = nullptr;
          CookieList list(webkit_cookie_manager_get_all_cookies_finish(
              WEBKIT_COOKIE_MANAGER(source), res, &raw));
          if (raw) {
            GErrorPtr e(raw);
            return reply->set(err(error_text(e.get())));
          }
          Out out;
          for (GList* l = list.list; l; l = l->next)
            out.push_back(cookie_of(static_cast<SoupCookie*>(l->data)));
          reply->set(std::move(out));
        },
        hold(std::move(r)));
  });
}

namespace {

struct DeleteJob {
  std::shared_ptr<Reply<void>> reply;
  Cookie wanted;
};

bool same_cookie(SoupCookie* c, const Cookie& want) {
  auto eq = [](const char* a, const std::string& b) { return (a ? a : "") == b; };
  return eq(soup_cookie_get_name(c), want.name) &&
         (!want.domain || eq(soup_cookie_get_domain(c), *want.domain)) &&
         (!want.path || eq(soup_cookie_get_path(c), *want.path));
}

}  // namespace

Status ShellWebView::delete_cookie(const Cookie& c) {
  return app_.call_and_wait<void>([this, c](std::shared_ptr<Reply<void>> r) {
    if (!view_) return r->set(err("the web view is gone"));
    // The engine deletes only a cookie that matches in every field, value included: look the
    // cookie up as the engine has it now and hand that one back.
    webkit_cookie_manager_get_all_cookies(
        cookie_manager(), nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<DeleteJob> job(static_cast<DeleteJob*>(data));
          GError* raw = nullptr;
          auto* cm = WEBKIT_COOKIE_MANAGER(source);
          CookieList list(webkit_cookie_manager_get_all_cookies_finish(cm, res, &raw));
          if (raw) {
            GErrorPtr e(raw);
            return job->reply->set(err(error_text(e.get())));
          }
          SoupCookie* found = nullptr;
          for (GList* l = list.list; l && !found; l = l->next)
            if (same_cookie(static_cast<SoupCookie*>(l->data), job->wanted))
              found = static_cast<SoupCookie*>(l->data);
          if (!found) return job->reply->set(Status{});  // already gone
          webkit_cookie_manager_delete_cookie(
              cm, found, nullptr,
              [](GObject* src, GAsyncResult* res2, gpointer d2) {
                auto reply = take<void>(d2);
                GError* raw2 = nullptr;
                if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(src), res2,
                                                                &raw2)) {
                  GErrorPtr e(raw2);
                  return reply->set(err(error_text(e.get())));
                }
                reply->set(Status{});
              },
              hold(std::move(job->reply)));
        },
        std::make_unique<DeleteJob>(DeleteJob{std::move(r), c}).release());
  });
}

Status ShellWebView::clear_browsing_data() {
  return app_.call_and_wait<void>([this](std::shared_ptr<Reply<void>> r) {
    if (!view_) return r->set(err("the web view is gone"));
    webkit_website_data_manager_clear(
        data_manager_.get(), WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto reply = take<void>(data);
          GError* raw = nullptr;
          if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), res,
                                                        &raw)) {
            GErrorPtr e(raw);
            return reply->set(err(error_text(e.get())));
          }
          reply->set(Status{});
        },
        hold(std::move(r)));
  });
}

Status ShellWebView::with_cookie_manager(std::function<void(CookieManager&)> job) {
  if (!job) return err("no job");
  bool posted = app_.post([this, job = std::move(job)] {
    EngineCookieManager manager(*this);
    job(manager);
  });
  if (!posted) return err("event loop is not running");
  return {};
}

}  // namespace shell::gtk
