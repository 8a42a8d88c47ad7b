// The in-memory backend: web views, their cookie jar and their simulated engine events.
#include "shell/fake/fake_shell.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "shell/fake/fake_text.h"
#include "shell/seam/backend_rules.h"

namespace shell::fake {
namespace {

using detail::bool_text;
using detail::number_text;

// Gives the text that write_cookies puts in its set_same_site step. The final "?" is reached only
// by a value that is none of the three cases.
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

std::vector<CookieWriteOutcome> FakeWebView::write_cookies(const std::vector<CookieWrite>& list) {
  // Read once and before m_ is taken: the whole list is judged against the same second, and the
  // app's clock is not called with the lock held.
  const std::int64_t now = app_.clock().unix_seconds();
  std::lock_guard lock(m_);
  std::vector<CookieWriteOutcome> outcomes;
  // Each write yields exactly one outcome, in list order, and a failed one does not stop those
  // after it. With writes a, b, c and a create failure set for b, the outcomes are default, Create
  // error, default, and b leaves only "create(b)" in the steps.
  for (const CookieWrite& w : list) {
    write_steps_.push_back("create(" + w.name + ")");
    // Looked up by name alone, so writes of the same name for different domains or paths fail
    // alike.
    if (auto it = fail_create_.find(w.name); it != fail_create_.end()) {
      outcomes.push_back({CookieWriteStep::Create, it->second});
      continue;
    }
    write_steps_.push_back("set_expires(" + w.name + "," + number_text(w.expires) + ")");
    write_steps_.push_back("set_http_only(" + w.name + "," + bool_text(w.http_only) + ")");
    write_steps_.push_back("set_secure(" + w.name + "," + bool_text(w.secure) + ")");
    write_steps_.push_back("set_same_site(" + w.name + "," + same_site_text(w.same_site) + ")");
    write_steps_.push_back("add(" + w.name + ")");
    // Checked after the step is logged: a cookie that fails here has its full sequence of steps
    // but never reaches the jar.
    if (auto it = fail_add_.find(w.name); it != fail_add_.end()) {
      outcomes.push_back({CookieWriteStep::Add, it->second});
      continue;
    }
    // Pushed before the refusal and expiry checks, so a refused or expired cookie reports the same
    // outcome as a stored one. Only the jar and the generation show the difference.
    outcomes.emplace_back();
    if (refused_.contains(w.name)) continue;
    Cookie c;
    c.name = w.name;
    c.value = w.value;
    c.domain = w.domain;
    c.path = w.path;
    // Rounds down to whole seconds before the expiry check. With now at 1000, an expiry of 1000.9
    // becomes 1000 and counts as expired, while 1001.2 becomes 1001 and is stored.
    c.expires = static_cast<std::int64_t>(std::floor(w.expires));
    c.http_only = w.http_only;
    c.secure = w.secure;
    c.same_site = w.same_site;
    // Like the engine: an already expired cookie is accepted and not stored.
    if (*c.expires <= now) continue;
    // Name, domain and path identify a cookie; the value does not, so a new value replaces the old
    // one in its place in the jar. The lambda refers to c, so the search must end before c is
    // moved from.
    auto same = [&](const Cookie& o) {
      return o.name == c.name && o.domain == c.domain && o.path == c.path;
    };
    if (auto it = std::find_if(jar_.begin(), jar_.end(), same); it != jar_.end()) {
      *it = std::move(c);
    } else {
      jar_.push_back(std::move(c));
    }
    // Rises once per stored cookie, also when it overwrites an equal one. A list of three with one
    // expired adds two.
    ++cookie_generation_;
  }
  return outcomes;
}

// ---------------------------------------------------------------- web view

FakeWebView::FakeWebView(FakeApp& app, std::string label, const std::string& first_page,
                         WebViewHooks hooks)
    : WebView(app, std::move(label), std::move(hooks)),
      app_(app),
      url_(first_page_address(first_page)) {}

// Gate for the engine calls that a test can hold back. When nothing is held the answer runs at
// once on the caller's thread; otherwise it is queued until hold_engine_calls(false) or
// wake_held_calls. Its argument tells it whether to do the work or to reply that the loop has
// stopped.
void FakeWebView::answer_unless_held(std::function<void(bool loop_stopped)> answer) {
  {
    std::lock_guard lock(m_);
    if (held_) {
      held_answers_.push_back(std::move(answer));
      return;
    }
  }
  // Called after the block above has released m_, because the answers lock it themselves.
  answer(false);
}

void FakeWebView::hold_engine_calls(bool held) {
  std::vector<std::function<void(bool)>> released;
  {
    std::lock_guard lock(m_);
    held_ = held;
    // The queue is taken under the lock and posted outside it, in the order the calls came. A call
    // made right after this finds held_ false and answers directly, so it can overtake the
    // released ones still waiting on the loop.
    if (!held) released.swap(held_answers_);
  }
  // Answered on the loop, as the engine answers; a loop that has stopped answered them already.
  for (auto& answer : released) (void)app_.post([answer = std::move(answer)] { answer(false); });
}

// Falls to zero as soon as the queue is taken, which can be before the released answers have run
// on the loop.
std::size_t FakeWebView::held_calls() const {
  std::lock_guard lock(m_);
  return held_answers_.size();
}

// Ends each queued call with the loop-stopped error, on the calling thread and without posting.
// The answers then skip their work, so jar, scripts and counters stay as they were. held_ is not
// changed: later calls still queue if it was set.
void FakeWebView::wake_held_calls() {
  std::vector<std::function<void(bool)>> failed;
  {
    std::lock_guard lock(m_);
    failed.swap(held_answers_);
  }
  for (auto& answer : failed) answer(true);
}

Status FakeWebView::navigate_impl(const std::string& url) {
  {
    std::lock_guard lock(m_);
    // Recorded before the failure check, so navigations() also lists attempts that failed. Those
    // leave url_ alone and post no events.
    navigations_.push_back(url);
    if (fail_navigate_) return err(*fail_navigate_);
    // The new address is visible as soon as the call returns, before load runs, and stays even if
    // a hook then cancels the navigation.
    url_ = url;
  }
  // The engine's events follow on the loop, as the desktop engine's do.
  (void)app_.post([this, url] { load(url); });
  return {};
}

// Plays one load: a navigation question with main_frame false, Started, a second question with
// main_frame true, then Finished. A cancel at the first question ends it with no page-load event
// at all.
void FakeWebView::load(const std::string& url) {
  if (fire_navigation(NavigationRequest{.url = url, .main_frame = false}) ==
      NavigationDecision::Cancel)
    return;
  fire_page_load(url, PageLoadEvent::Started);
  if (fire_navigation(NavigationRequest{.url = url, .main_frame = true}) ==
      NavigationDecision::Cancel) {
    // Started has already been reported here, so the cancel goes through fire_load_failure, which
    // sends the matching Finished before the failure itself.
    fire_load_failure(LoadFailure{LoadFailure::Kind::Cancelled, url, "the load was cancelled"});
    return;
  }
  fire_page_load(url, PageLoadEvent::Finished);
}

Status FakeWebView::set_zoom_impl(double level) {
  std::lock_guard lock(m_);
  zoom_ = level;
  return {};
}

double FakeWebView::zoom() const {
  std::lock_guard lock(m_);
  return zoom_;
}

Status FakeWebView::evaluate_script_impl(const std::string& js) {
  std::lock_guard lock(m_);
  // Recorded, not run. Scripts that want a result land in the same list.
  scripts_.push_back(js);
  return {};
}

void FakeWebView::evaluate_script_result_impl(const std::string& js,
                                              EngineReply<std::string> reply) {
  // js is copied and reply moved into the answer, since a held call outlives this function. The
  // script is recorded only when the answer runs, so a held one is not yet in scripts().
  answer_unless_held([this, js, reply = std::move(reply)](bool loop_stopped) {
    if (loop_stopped) return reply(loop_stopped_error());
    std::function<Result<std::string>(const std::string&)> fn;
    {
      std::lock_guard lock(m_);
      scripts_.push_back(js);
      // Copied out so that fn runs without m_ and may itself call methods of this view that lock
      // it.
      fn = script_result_;
    }
    reply(fn ? fn(js) : Result<std::string>(std::string("null")));
  });
}

std::string FakeWebView::url_impl() {
  std::lock_guard lock(m_);
  return url_;
}

void FakeWebView::cookies_impl(EngineReply<std::vector<Cookie>> reply) {
  answer_unless_held([this, reply = std::move(reply)](bool loop_stopped) {
    if (loop_stopped) return reply(loop_stopped_error());
    Result<std::vector<Cookie>> answer = std::vector<Cookie>{};
    {
      std::lock_guard lock(m_);
      // Counted when answered, not when asked; a reply that fails counts too. The jar is likewise
      // copied at this moment, so cookies stored while the call was held are in the answer.
      ++cookies_calls_;
      answer = fail_cookies_ ? Result<std::vector<Cookie>>(err(*fail_cookies_))
                             : Result<std::vector<Cookie>>(jar_);
    }
    reply(std::move(answer));
  });
}

void FakeWebView::delete_cookie_impl(const Cookie& c, EngineReply<void> reply) {
  answer_unless_held([this, c, reply = std::move(reply)](bool loop_stopped) {
    if (loop_stopped) return reply(loop_stopped_error());
    Status answer;
    {
      std::lock_guard lock(m_);
      if (fail_delete_) {
        answer = err(*fail_delete_);
      } else if (std::erase_if(jar_, [&](const Cookie& o) {
                   // Like the engine: only an exact match of name, value, domain and path goes.
                   return o.name == c.name && o.value == c.value && o.domain == c.domain &&
                          o.path == c.path;
                 }) != 0) {
        // Only a real removal changes the generation. With sid=1 in the jar, deleting sid=2
        // removes nothing and still replies with success.
        ++cookie_generation_;
      }
    }
    reply(std::move(answer));
  });
}

void FakeWebView::clear_browsing_data_impl(EngineReply<void> reply) {
  answer_unless_held([this, reply = std::move(reply)](bool loop_stopped) {
    if (loop_stopped) return reply(loop_stopped_error());
    Status answer;
    {
      std::lock_guard lock(m_);
      if (fail_clear_) {
        answer = err(*fail_clear_);
      } else {
        // Has to be tested before the clear. Clearing an empty jar succeeds and leaves the
        // generation as it is.
        if (!jar_.empty()) ++cookie_generation_;
        jar_.clear();
      }
    }
    reply(std::move(answer));
  });
}

Status FakeWebView::set_cookies_impl(std::vector<CookieWrite> cookies,
                                     EngineReply<std::vector<CookieWriteOutcome>> reply) {
  // Two ways to fail. fail_set_cookies_ is returned as the status, with no reply and no count;
  // fail_cookie_store_ is counted, arrives through the reply, and the status is success. The error
  // is copied out because the reply and write_cookies, which locks m_ itself, must run unlocked.
  // These writes are not held back: the reply comes before this returns.
  std::optional<std::string> store_error;
  {
    std::lock_guard lock(m_);
    if (fail_set_cookies_) return err(*fail_set_cookies_);
    ++set_cookies_calls_;
    store_error = fail_cookie_store_;
  }
  if (store_error) {
    reply(err(*store_error));
    return {};
  }
  reply(write_cookies(cookies));
  return {};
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
std::uint64_t FakeWebView::cookie_generation_impl() const {
  std::lock_guard lock(m_);
  return cookie_generation_;
}
void FakeWebView::set_url(const std::string& url) {
  std::lock_guard lock(m_);
  url_ = url;
}
// Replaces the jar as given, with no expiry or refusal check and no logged steps. The generation
// rises by one even if the contents are the same.
void FakeWebView::set_jar(std::vector<Cookie> cookies) {
  std::lock_guard lock(m_);
  jar_ = std::move(cookies);
  ++cookie_generation_;
}
// Stays in force for each later call until it is set to nullopt; the other setters that take an
// optional work alike.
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
void FakeWebView::fail_cookie_store(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_cookie_store_ = std::move(e);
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
// An empty function brings back the default reply, the text "null".
void FakeWebView::set_script_result(std::function<Result<std::string>(const std::string&)> fn) {
  std::lock_guard lock(m_);
  script_result_ = std::move(fn);
}

// Changes the address only: no navigation is recorded and no load event fires.
void FakeWebView::show_error_page_impl(const std::string& address) {
  set_url(address);
}

void FakeWebView::fire_load_failure(const LoadFailure& failure) {
  fire_page_load(failure.url, PageLoadEvent::Finished);  // as the engine reports a failed load
  (void)report_load_failed(failure);
}

void FakeWebView::fire_page_load(const std::string& url, PageLoadEvent event) {
  // Set before the report, so a hook that asks for the address gets the one this event is about.
  set_url(url);
  report_page_load(url, event);
  if (event == PageLoadEvent::Finished && wants_first_frame()) {
    FakeWindow* window = app_.fake_window(label());
    // A minimised window still counts as visible, hence both tests. A label with no window is
    // reported as off screen.
    const bool on_screen = window != nullptr && window->visible() && !window->minimized();
    report_first_frame(on_screen);
  }
}

NavigationDecision FakeWebView::fire_navigation(const std::string& url) {
  return fire_navigation(NavigationRequest{.url = url});
}

NavigationDecision FakeWebView::fire_navigation(const NavigationRequest& request) {
  return report_navigation(request);
}

void FakeWebView::fire_new_window(const std::string& url) {
  fire_new_window(NavigationRequest{.url = url, .user_gesture = true});
}

void FakeWebView::fire_new_window(const NavigationRequest& request) {
  report_new_window(request);
}

void FakeWebView::fire_download(DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started:
      // Writes the hook's choice back into the event, where the caller reads it. A missing
      // destination is passed on as an empty string.
      event.destination = report_download_started(event.url, event.destination.value_or(""));
      return;
    case DownloadEvent::Kind::Progress:
      return report_download_progress(event.url, event.destination.value_or(""), event.fraction);
    case DownloadEvent::Kind::Finished:
      return report_download_finished(event.url, event.destination.value_or(""), event.success);
  }
}

std::string FakeWebView::fire_download_destination(const std::string& url,
                                                   const std::string& suggested) {
  return report_download_started(url, suggested);
}

}  // namespace shell::fake
