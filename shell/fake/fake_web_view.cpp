// The in-memory backend: web views, their cookie jar and their simulated engine events.
#include "shell/fake/fake_shell.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "shell/backend_rules.h"
#include "shell/fake/fake_text.h"

namespace shell::fake {
namespace {

using detail::bool_text;
using detail::number_text;

const char* same_site_text(SameSite s) {
  switch (s) {
    case SameSite::Strict:
      return "strict";
    case SameSite::Lax:
      return "lax";
    case SameSite::None:
      return "none";
  }
  return "?";
}

}  // namespace

// ---------------------------------------------------------------- cookies

namespace {

// The answer a set_cookies caller waits for.
class WriteWait {
 public:
  void answer(std::vector<CookieWriteOutcome> outcomes) {
    {
      std::lock_guard lock(m_);
      if (outcomes_ || stopped_) return;
      outcomes_ = std::move(outcomes);
    }
    cv_.notify_all();
  }
  void fail(const std::string& why) {
    {
      std::lock_guard lock(m_);
      if (outcomes_ || stopped_) return;
      stopped_ = why;
    }
    cv_.notify_all();
  }
  CookieWriteAnswer wait(std::chrono::milliseconds bound) {
    std::unique_lock lock(m_);
    CookieWriteAnswer answer;
    if (!cv_.wait_for(lock, bound, [&] { return outcomes_ || stopped_; })) {
      answer.failure = CookieWriteAnswer::Failure::NoAnswer;
      answer.reason = "timed out after " + std::to_string(bound.count()) + " ms";
    } else if (stopped_) {
      answer.failure = CookieWriteAnswer::Failure::NoAnswer;
      answer.reason = *stopped_;
    } else {
      answer.outcomes = std::move(*outcomes_);
    }
    return answer;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::optional<std::vector<CookieWriteOutcome>> outcomes_;
  std::optional<std::string> stopped_;
};

// Travels with the queued closure: dropped unrun (the loop stopped), it fails the wait at once.
struct WriteTicket {
  explicit WriteTicket(std::shared_ptr<WriteWait> w) : wait(std::move(w)) {}
  ~WriteTicket() { wait->fail(kLoopStopped); }
  WriteTicket(const WriteTicket&) = delete;
  WriteTicket& operator=(const WriteTicket&) = delete;
  std::shared_ptr<WriteWait> wait;
};

}  // namespace

std::vector<CookieWriteOutcome> FakeWebView::write_cookies(const std::vector<CookieWrite>& list) {
  const std::int64_t now = app_.clock().unix_seconds();
  std::lock_guard lock(m_);
  std::vector<CookieWriteOutcome> outcomes;
  for (const CookieWrite& w : list) {
    write_steps_.push_back("create(" + w.name + ")");
    if (auto it = fail_create_.find(w.name); it != fail_create_.end()) {
      outcomes.push_back({CookieWriteStep::Create, it->second});
      continue;
    }
    write_steps_.push_back("set_expires(" + w.name + "," + number_text(w.expires) + ")");
    write_steps_.push_back("set_http_only(" + w.name + "," + bool_text(w.http_only) + ")");
    write_steps_.push_back("set_secure(" + w.name + "," + bool_text(w.secure) + ")");
    write_steps_.push_back("set_same_site(" + w.name + "," + same_site_text(w.same_site) + ")");
    write_steps_.push_back("add(" + w.name + ")");
    if (auto it = fail_add_.find(w.name); it != fail_add_.end()) {
      outcomes.push_back({CookieWriteStep::Add, it->second});
      continue;
    }
    outcomes.emplace_back();
    if (refused_.contains(w.name)) continue;
    Cookie c;
    c.name = w.name;
    c.value = w.value;
    c.domain = w.domain;
    c.path = w.path;
    c.expires = static_cast<std::int64_t>(std::floor(w.expires));
    c.http_only = w.http_only;
    c.secure = w.secure || w.same_site == SameSite::None;  // as the real backend stores it
    c.same_site = w.same_site;
    // Like the engine: an already expired cookie is accepted and not stored.
    if (*c.expires <= now) continue;
    auto same = [&](const Cookie& o) {
      return o.name == c.name && o.domain == c.domain && o.path == c.path;
    };
    if (auto it = std::find_if(jar_.begin(), jar_.end(), same); it != jar_.end()) {
      *it = std::move(c);
    } else {
      jar_.push_back(std::move(c));
    }
    ++cookie_generation_;
  }
  return outcomes;
}

// ---------------------------------------------------------------- web view

FakeWebView::FakeWebView(FakeApp& app, std::string label, const std::string& first_page,
                         WebViewHooks hooks)
    : app_(app),
      label_(std::move(label)),
      hooks_(std::move(hooks)),
      url_(first_page_address(first_page)) {}

Status FakeWebView::worker_only(const char* what) const {
  if (app_.on_loop_thread()) return loop_thread_refusal(what);
  // Like the real shell, whose engine calls are carried to the loop: none is served any more.
  if (app_.loop_stopped()) return err(kLoopStopped);
  return {};
}

Status FakeWebView::pass_hold() {
  std::unique_lock lock(m_);
  if (!held_) return {};
  ++held_calls_;
  hold_cv_.notify_all();
  hold_cv_.wait(lock, [&] { return !held_ || app_.loop_stopped(); });
  --held_calls_;
  hold_cv_.notify_all();
  if (held_) return err(kLoopStopped);
  return {};
}

void FakeWebView::hold_engine_calls(bool held) {
  {
    std::lock_guard lock(m_);
    held_ = held;
  }
  hold_cv_.notify_all();
}

std::size_t FakeWebView::held_calls() const {
  std::lock_guard lock(m_);
  return held_calls_;
}

void FakeWebView::wake_held_calls() {
  std::lock_guard lock(m_);
  hold_cv_.notify_all();
}

Status FakeWebView::navigate(const std::string& url) {
  if (auto s = worker_only("navigate"); !s) return s;
  if (auto s = pass_hold(); !s) return s;
  std::lock_guard lock(m_);
  navigations_.push_back(url);
  if (fail_navigate_) return err(*fail_navigate_);
  url_ = url;
  return {};
}

Status FakeWebView::set_zoom(double level) {
  std::lock_guard lock(m_);
  zoom_ = level;
  return {};
}

double FakeWebView::zoom() const {
  std::lock_guard lock(m_);
  return zoom_;
}

Status FakeWebView::evaluate_script(const std::string& js) {
  std::lock_guard lock(m_);
  scripts_.push_back(js);
  return {};
}

Result<std::string> FakeWebView::evaluate_script_result(const std::string& js) {
  if (auto s = worker_only("evaluate_script_result"); !s) return error_of(s);
  if (auto s = pass_hold(); !s) return error_of(s);
  std::function<Result<std::string>(const std::string&)> fn;
  {
    std::lock_guard lock(m_);
    scripts_.push_back(js);
    fn = script_result_;
  }
  if (fn) return fn(js);
  return std::string("null");
}

std::string FakeWebView::url() {
  std::lock_guard lock(m_);
  return url_;
}

Result<std::vector<Cookie>> FakeWebView::cookies() {
  if (auto s = worker_only("cookies"); !s) return error_of(s);
  if (auto s = pass_hold(); !s) return error_of(s);
  std::lock_guard lock(m_);
  ++cookies_calls_;
  if (fail_cookies_) return err(*fail_cookies_);
  return jar_;
}

Status FakeWebView::delete_cookie(const Cookie& c) {
  if (auto s = worker_only("delete_cookie"); !s) return s;
  if (auto s = pass_hold(); !s) return s;
  std::lock_guard lock(m_);
  if (fail_delete_) return err(*fail_delete_);
  // Like the engine: only an exact match of name, value, domain and path is removed.
  if (std::erase_if(jar_, [&](const Cookie& o) {
        return o.name == c.name && o.value == c.value && o.domain == c.domain && o.path == c.path;
      }) != 0)
    ++cookie_generation_;
  return {};
}

Status FakeWebView::clear_browsing_data() {
  if (auto s = worker_only("clear_browsing_data"); !s) return s;
  if (auto s = pass_hold(); !s) return s;
  std::lock_guard lock(m_);
  if (fail_clear_) return err(*fail_clear_);
  if (!jar_.empty()) ++cookie_generation_;
  jar_.clear();
  return {};
}

CookieWriteAnswer FakeWebView::set_cookies(const std::vector<CookieWrite>& cookies,
                                           std::chrono::milliseconds bound) {
  auto not_started = [](std::string why) {
    CookieWriteAnswer answer;
    answer.failure = CookieWriteAnswer::Failure::NotStarted;
    answer.reason = std::move(why);
    return answer;
  };
  if (auto s = worker_only("set_cookies"); !s) return not_started(s.error());
  {
    std::lock_guard lock(m_);
    if (fail_set_cookies_) return not_started(*fail_set_cookies_);
  }
  auto wait = std::make_shared<WriteWait>();
  // Only the queued closure holds the ticket, so dropping the closure fails the wait.
  auto ticket = std::make_shared<WriteTicket>(wait);
  if (!app_.post([this, ticket = std::move(ticket), cookies] {
        ticket->wait->answer(write_cookies(cookies));
      }))
    return not_started(kLoopStopped);
  {
    std::lock_guard lock(m_);
    ++set_cookies_calls_;
  }
  return wait->wait(bound);
}

std::vector<std::string> FakeWebView::navigations() const {
  std::lock_guard lock(m_);
  return navigations_;
}
std::vector<std::string> FakeWebView::scripts() const {
  std::lock_guard lock(m_);
  return scripts_;
}
std::vector<Cookie> FakeWebView::jar() const {
  std::lock_guard lock(m_);
  return jar_;
}
std::vector<std::string> FakeWebView::cookie_write_steps() const {
  std::lock_guard lock(m_);
  return write_steps_;
}
std::size_t FakeWebView::set_cookies_calls() const {
  std::lock_guard lock(m_);
  return set_cookies_calls_;
}
std::size_t FakeWebView::cookies_calls() const {
  std::lock_guard lock(m_);
  return cookies_calls_;
}
std::uint64_t FakeWebView::cookie_generation() const {
  std::lock_guard lock(m_);
  return cookie_generation_;
}
void FakeWebView::set_url(const std::string& url) {
  std::lock_guard lock(m_);
  url_ = url;
}
void FakeWebView::set_jar(std::vector<Cookie> cookies) {
  std::lock_guard lock(m_);
  jar_ = std::move(cookies);
  ++cookie_generation_;
}
void FakeWebView::fail_cookies(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_cookies_ = std::move(e);
}
void FakeWebView::fail_delete_cookie(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_delete_ = std::move(e);
}
void FakeWebView::fail_clear(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_clear_ = std::move(e);
}
void FakeWebView::fail_navigate(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_navigate_ = std::move(e);
}
void FakeWebView::fail_set_cookies(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_set_cookies_ = std::move(e);
}
void FakeWebView::fail_create_cookie(const std::string& name, std::string e) {
  std::lock_guard lock(m_);
  fail_create_[name] = std::move(e);
}
void FakeWebView::fail_add_cookie(const std::string& name, std::string e) {
  std::lock_guard lock(m_);
  fail_add_[name] = std::move(e);
}
void FakeWebView::refuse_cookie(const std::string& name) {
  std::lock_guard lock(m_);
  refused_.insert(name);
}
void FakeWebView::set_script_result(std::function<Result<std::string>(const std::string&)> fn) {
  std::lock_guard lock(m_);
  script_result_ = std::move(fn);
}

void FakeWebView::fire_load_failure(const LoadFailure& failure) {
  fire_page_load(failure.url, PageLoadEvent::Finished);  // as the engine reports a failed load
  if (failure.kind == LoadFailure::Kind::Cancelled) return;
  set_url(error_page_address(failure));
  if (hooks_.on_load_failed) hooks_.on_load_failed(*this, failure);
}

void FakeWebView::fire_page_load(const std::string& url, PageLoadEvent event) {
  set_url(url);
  if (hooks_.on_page_load) hooks_.on_page_load(*this, url, event);
  for (const auto& hook : app_.page_load_hooks()) hook(app_, *this, url, event);
  if (event == PageLoadEvent::Finished && !first_frame_reported_.exchange(true) &&
      hooks_.on_first_frame) {
    FakeWindow* window = app_.fake_window(label_);
    const bool on_screen = window != nullptr && window->visible() && !window->minimized();
    hooks_.on_first_frame(*this, on_screen);
  }
}

NavigationDecision FakeWebView::fire_navigation(const std::string& url) {
  return fire_navigation(NavigationRequest{.url = url});
}

NavigationDecision FakeWebView::fire_navigation(const NavigationRequest& request) {
  if (!hooks_.on_navigation) return NavigationDecision::Allow;
  return hooks_.on_navigation(request);
}

void FakeWebView::fire_new_window(const std::string& url) {
  fire_new_window(NavigationRequest{.url = url, .user_gesture = true});
}

void FakeWebView::fire_new_window(const NavigationRequest& request) {
  if (hooks_.on_new_window) hooks_.on_new_window(request);
}

void FakeWebView::fire_download(DownloadEvent& event) {
  if (hooks_.on_download) hooks_.on_download(*this, event);
}

}  // namespace shell::fake
