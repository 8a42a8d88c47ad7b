/*
 * Replaces the desktop with in-memory state: windows with a web view and cookie jar, tray icons,
 * start at login, virtual time, and the application and builder that tie them together. Calls
 * change fields and append to logs, which accessors return as copies, and many can be set to fail.
 * Posted closures wait in a queue, or among the timers until virtual time reaches them, and run on
 * the thread that pumps the loop. Ending the process stops that loop, drops its closures and wakes
 * held engine calls. Handlers are called outside the locks, so they may call back in.
 */
#include "shell/fake/fake_shell.h"

#include "shell/backend_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>

#include "shell/text.h"

namespace shell::fake {
namespace {

// Counts the guarded() calls open on this thread, so that exit_process() knows whether a
// ProcessExit it throws will be caught here.
thread_local int guard_depth = 0;

std::string bool_text(bool b) {
  return b ? "true" : "false";
}

std::string number_text(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

const char* same_site_text(SameSite s) {
  switch (s) {
    case SameSite::Strict:
      return "strict";
    case SameSite::Lax:
      return "lax";
    case SameSite::None:
      return "none";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

// Parks the calling thread for good: the process has "ended" under it.
[[noreturn]] void park_forever() {
  // No lock or condition here: a static one would be destroyed at exit under the sleeper.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

// Runs fn and reports the status if the process "ended" inside it, nullopt if fn returned. An
// ending with status 0 still gives an engaged optional, so callers test for presence.
std::optional<int> guarded(const std::function<void()>& fn) {
  ++guard_depth;
  try {
    fn();
  } catch (const ProcessExit& e) {
    --guard_depth;
    return e.code;
  }
  --guard_depth;
  return std::nullopt;
}

// ---------------------------------------------------------------- clock

FakeClock::FakeClock() : start_(std::chrono::steady_clock::time_point{} + std::chrono::hours(1)) {}

// The base is one hour after the clock's epoch, plus the virtual time that has passed; real time
// plays no part.
std::chrono::steady_clock::time_point FakeClock::now() {
  std::lock_guard lock(m_);
  return start_ + elapsed_;
}

// Whole seconds only: an elapsed time of 1999 ms adds 1 to the base.
std::int64_t FakeClock::unix_seconds() {
  std::lock_guard lock(m_);
  return unix_base_ + std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

// Notes the request, then either moves time on at once (automatic) or blocks until the test does
// (manual). True means the time has passed or manual mode was switched off; false means the stop
// came first.
bool FakeClock::sleep_for(std::chrono::milliseconds d, std::stop_token stop) {
  std::unique_lock lock(m_);
  sleeps_.push_back(d);
  if (stop.stop_requested()) return false;
  if (!manual_) {
    elapsed_ += d;
    cv_.notify_all();
    return true;
  }
  // The target is fixed on entry: a 500 ms sleep begun at 1000 ms waits for 1500, so advance(200)
  // leaves it asleep and a further advance(300) wakes it.
  const auto until = elapsed_ + d;
  ++sleepers_;
  // Tells wait_for_sleepers() that one more thread is blocked; without it that wait could run to
  // its bound.
  cv_.notify_all();
  // This form of wait also wakes on a stop request and returns the predicate's value, so time that
  // has been reached wins over a stop arriving together with it.
  const bool woke = cv_.wait(lock, stop, [&] { return elapsed_ >= until || !manual_; });
  --sleepers_;
  cv_.notify_all();
  return woke || !stop.stop_requested();
}

// Wakes sleepers whose time has come. Timers of the application are not run from here: they are
// moved to its queue the next time the loop is pumped.
void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(m_);
  elapsed_ += d;
  cv_.notify_all();
}

// The elapsed seconds are taken off so that unix_seconds() reads s from this moment: with 90 s
// elapsed, s = 1000 stores a base of 910, and 10 s later the reading is 1010.
void FakeClock::set_unix_seconds(std::int64_t s) {
  std::lock_guard lock(m_);
  unix_base_ = s - std::chrono::duration_cast<std::chrono::seconds>(elapsed_).count();
}

// Turning manual mode off lets blocked sleepers return, although elapsed_ has not reached their
// target.
void FakeClock::set_manual(bool manual) {
  std::lock_guard lock(m_);
  manual_ = manual;
  cv_.notify_all();
}

std::vector<std::chrono::milliseconds> FakeClock::sleeps() const {
  std::lock_guard lock(m_);
  return sleeps_;
}

std::chrono::milliseconds FakeClock::elapsed() const {
  std::lock_guard lock(m_);
  return elapsed_;
}

std::size_t FakeClock::sleepers() const {
  std::lock_guard lock(m_);
  return sleepers_;
}

// The bound is real time. It lets a test make sure a thread is asleep before advancing the clock,
// as an earlier advance would not count towards that thread's sleep.
bool FakeClock::wait_for_sleepers(std::size_t n, std::chrono::milliseconds real_bound) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, real_bound, [&] { return sleepers_ >= n; });
}

// Counts sleeps ever requested, and also needs one thread blocked now: with n = 3, the third
// request has been made and somebody is still asleep.
bool FakeClock::wait_for_sleeps(std::size_t n, std::chrono::milliseconds real_bound) {
  std::unique_lock lock(m_);
  return cv_.wait_for(lock, real_bound, [&] { return sleeps_.size() >= n && sleepers_ >= 1; });
}

// ---------------------------------------------------------------- cookies

namespace {

// The answer a set_cookies caller waits for.
class WriteWait {
 public:
  // The first of answer() and fail() decides; whatever comes later is ignored. This is what lets a
  // ticket call fail() on destruction even after a proper answer.
  void answer(std::vector<CookieWriteOutcome> outcomes) {
    {
      std::lock_guard lock(m_);
      if (outcomes_ || stopped_) return;
      outcomes_ = std::move(outcomes);
    }
    cv_.notify_all();
  }
  // Stores the reason, which wait() passes on as the text of a NoAnswer failure.
  void fail(const std::string& why) {
    {
      std::lock_guard lock(m_);
      if (outcomes_ || stopped_) return;
      stopped_ = why;
    }
    cv_.notify_all();
  }
  // Blocks for up to bound of real time. Made for a single waiter, because the outcomes are moved
  // out. An answer arriving after the timeout is stored but changes nothing for the caller.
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
  // At most one of these two is ever set; both empty means the answer is still open.
  std::optional<std::vector<CookieWriteOutcome>> outcomes_;
  std::optional<std::string> stopped_;
};

// Travels with the queued closure: dropped unrun (the loop stopped), it fails the wait at once.
struct WriteTicket {
  explicit WriteTicket(std::shared_ptr<WriteWait> w) : wait(std::move(w)) {}
  // Also runs after the closure has done its work; the outcomes are then in place and this has no
  // effect.
  ~WriteTicket() { wait->fail(kLoopStopped); }
  // A copy would fail the wait as soon as it was destroyed, so the ticket is shared by pointer
  // instead.
  WriteTicket(const WriteTicket&) = delete;
  WriteTicket& operator=(const WriteTicket&) = delete;
  std::shared_ptr<WriteWait> wait;
};

}  // namespace

// Runs on the loop and gives one outcome per entry, in list order. Each step is logged as it is
// reached, so a cookie that fails at creation shows "create(...)" alone, while one that fails at
// adding shows all six steps.
std::vector<CookieWriteOutcome> FakeWebView::write_cookies(const std::vector<CookieWrite>& list) {
  // Read once before m_ is taken, so the whole batch is judged against the same moment and the
  // clock's lock is not nested inside this one.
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
    // A default outcome stands for success. It is added before the two tests below, so a refused
    // or expired cookie is reported as written although the jar does not hold it; only reading the
    // jar back reveals that.
    outcomes.emplace_back();
    if (refused_.count(w.name) != 0) continue;
    Cookie c;
    c.name = w.name;
    c.value = w.value;
    c.domain = w.domain;
    c.path = w.path;
    // Rounded down to whole seconds before the comparison: an expiry of 1000.9 becomes 1000 and
    // counts as expired when the clock reads 1000.
    c.expires = static_cast<std::int64_t>(std::floor(w.expires));
    c.http_only = w.http_only;
    c.secure = w.secure || w.same_site == SameSite::None;  // as the real backend stores it
    c.same_site = w.same_site;
    // Like the engine: an already expired cookie is accepted and not stored.
    if (*c.expires <= now) continue;
    // Name, domain and path identify a cookie. A write with the same three replaces the old entry
    // in its place, whatever its value; a different path adds a second cookie.
    auto same = [&](const Cookie& o) {
      return o.name == c.name && o.domain == c.domain && o.path == c.path;
    };
    if (auto it = std::find_if(jar_.begin(), jar_.end(), same); it != jar_.end()) {
      *it = std::move(c);
    } else {
      jar_.push_back(std::move(c));
    }
    // Raised once for each stored cookie, even if an equal one was there before, and not for
    // failed, refused or expired ones.
    ++cookie_generation_;
  }
  return outcomes;
}

// ---------------------------------------------------------------- web view

FakeWebView::FakeWebView(FakeApp& app, std::string label, std::string first_page,
                         WebViewHooks hooks)
    : app_(app),
      label_(std::move(label)),
      hooks_(std::move(hooks)),
      url_(first_page_address(first_page)) {}

// The gate for calls that wait for the engine. The loop thread is refused first, since it would be
// waiting for work that only it can do; other threads are refused once the loop has stopped.
Status FakeWebView::worker_only(const char* what) const {
  if (app_.on_loop_thread()) return loop_thread_refusal(what);
  // Like the real shell, whose engine calls are carried to the loop: none is served any more.
  if (app_.loop_stopped()) return err(kLoopStopped);
  return {};
}

// Lets the call through unless a test is holding engine calls, in which case it blocks.
// held_calls_ is raised while it waits, so the test can see that the call has arrived.
Status FakeWebView::pass_hold() {
  std::unique_lock lock(m_);
  if (!held_) return {};
  ++held_calls_;
  hold_cv_.notify_all();
  // The stop flag belongs to the app and is read here under the view's m_. The lock order is
  // therefore view first, then the app's loop_m_.
  hold_cv_.wait(lock, [&] { return !held_ || app_.loop_stopped(); });
  --held_calls_;
  hold_cv_.notify_all();
  // Still held after waking means that the stopped loop ended the wait. If the hold was lifted as
  // well, the call goes on.
  if (held_) return err(kLoopStopped);
  return {};
}

// Lifting the hold releases every waiting call at once.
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

// Taking m_ matters although nothing is changed: a call that has just tested the stop flag is
// either already waiting or still has the lock, so it cannot miss this signal. The caller must not
// hold loop_m_, which waiters take inside m_.
void FakeWebView::wake_held_calls() {
  std::lock_guard lock(m_);
  hold_cv_.notify_all();
}

// The attempt is recorded even when it is set to fail, but url_ changes only on success. No
// page-load event follows; a test fires that itself.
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

// Accepted from any thread and not subject to the hold, unlike evaluate_script_result(); the
// script is just recorded.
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
    // Copied so that it runs after m_ is released and may use the view. Without one, the answer is
    // the text "null".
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
  // Counts reads that passed both gates, including those that then fail as set.
  ++cookies_calls_;
  if (fail_cookies_) return err(*fail_cookies_);
  return jar_;
}

// Deleting a cookie that is not there succeeds and leaves the generation alone. A value that
// differs is enough to keep the cookie: asking for a=1 does not remove a=2.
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
  // An empty jar has nothing to lose, so the generation stays the same.
  if (!jar_.empty()) ++cookie_generation_;
  jar_.clear();
  return {};
}

// Queues the write on the loop and blocks this worker until it is answered. NotStarted means
// nothing was queued. NoAnswer means the write was queued but no answer came in time or the loop
// stopped. After a timeout the closure is still queued: with a bound of 50 ms and nobody pumping,
// the caller gets "timed out after 50 ms", and a later pump still writes the cookies.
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
  // The cookies are copied into the closure because it can outlive this call. The ticket is moved
  // in, leaving no other owner here that would keep it alive when the loop drops the closure.
  if (!app_.post([this, ticket = std::move(ticket), cookies] {
        ticket->wait->answer(write_cookies(cookies));
      }))
    return not_started(kLoopStopped);
  {
    std::lock_guard lock(m_);
    // Counts writes that were queued, not those refused earlier. The loop may already have run the
    // closure by now.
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
// A change counter: tests compare two readings to tell whether the jar was touched in between.
std::uint64_t FakeWebView::cookie_generation() const {
  std::lock_guard lock(m_);
  return cookie_generation_;
}
// Changes the address without a navigation entry or a hook call.
void FakeWebView::set_url(const std::string& url) {
  std::lock_guard lock(m_);
  url_ = url;
}
// Replaces the whole jar and always raises the generation, even for equal content.
void FakeWebView::set_jar(std::vector<Cookie> cookies) {
  std::lock_guard lock(m_);
  jar_ = std::move(cookies);
  ++cookie_generation_;
}
// Holds for later reads until nullopt clears it; the other setters that take an optional error
// behave the same.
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
// Refuses the whole batch as NotStarted, before anything is queued; the two setters below act on
// single cookies by name.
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
// From now on writes of this name report success and are not stored.
void FakeWebView::refuse_cookie(const std::string& name) {
  std::lock_guard lock(m_);
  refused_.insert(name);
}
void FakeWebView::set_script_result(std::function<Result<std::string>(const std::string&)> fn) {
  std::lock_guard lock(m_);
  script_result_ = std::move(fn);
}

// Replays a failed load on the calling thread. For a cancelled load that is all. Otherwise the
// address is switched to the error page before on_load_failed runs, so a hook asking url() sees
// the error page, while the failed address is in failure.url.
void FakeWebView::fire_load_failure(LoadFailure failure) {
  fire_page_load(failure.url, PageLoadEvent::Finished);  // as the engine reports a failed load
  if (failure.kind == LoadFailure::Kind::Cancelled) return;
  set_url(error_page_address(failure));
  if (hooks_.on_load_failed) hooks_.on_load_failed(*this, failure);
}

void FakeWebView::fire_page_load(const std::string& url, PageLoadEvent event) {
  // Set before the hooks, so that url() already gives the new address inside them. The view's own
  // hook runs before the application's.
  set_url(url);
  if (hooks_.on_page_load) hooks_.on_page_load(*this, url, event);
  for (const auto& hook : app_.page_load_hooks()) hook(app_, *this, url, event);
  // The exchange makes this a one-time event: the first Finished load uses it up, even when no
  // on_first_frame hook is set.
  if (event == PageLoadEvent::Finished && !first_frame_reported_.exchange(true) &&
      hooks_.on_first_frame) {
    // Null when the window has been destroyed in the meantime, which counts as not on screen; so
    // do a hidden and a minimized window.
    FakeWindow* window = app_.fake_window(label_);
    const bool on_screen = window != nullptr && window->visible() && !window->minimized();
    hooks_.on_first_frame(*this, on_screen);
  }
}

// Short form for tests: the other fields of the request keep their defaults.
NavigationDecision FakeWebView::fire_navigation(const std::string& url) {
  return fire_navigation(NavigationRequest{.url = url});
}

NavigationDecision FakeWebView::fire_navigation(const NavigationRequest& request) {
  // With no hook to object, the navigation is allowed.
  if (!hooks_.on_navigation) return NavigationDecision::Allow;
  return hooks_.on_navigation(request);
}

// Unlike the short form of fire_navigation(), this one marks the request as coming from a user
// gesture.
void FakeWebView::fire_new_window(const std::string& url) {
  fire_new_window(NavigationRequest{.url = url, .user_gesture = true});
}

void FakeWebView::fire_new_window(const NavigationRequest& request) {
  if (hooks_.on_new_window) hooks_.on_new_window(request);
}

void FakeWebView::fire_download(DownloadEvent& event) {
  if (hooks_.on_download) hooks_.on_download(*this, event);
}

// ---------------------------------------------------------------- window

FakeWindow::FakeWindow(FakeApp& app, const WindowSpec& spec)
    : app_(app),
      label_(spec.label),
      spec_(spec),
      view_(app, spec.label, spec.first_page, spec.hooks),
      visible_(spec.visible) {}

// Common path of the window operations. The text is logged first, so failed calls show up too. A
// set failure is looked up by bare name, so one for "set_fullscreen" covers both true and false.
// Only then is the effect applied.
Status FakeWindow::op(const std::string& name, const std::string& text,
                      const std::function<void()>& effect) {
  // Asked before m_ is taken, so the app's loop lock is not nested inside the window's.
  const bool on_loop = app_.on_loop_thread();
  std::lock_guard lock(m_);
  log_.push_back(text);
  if (!on_loop) off_loop_.push_back(text);
  if (auto it = failures_.find(name); it != failures_.end()) return err(it->second);
  // Destroying twice is allowed and succeeds; other operations on a destroyed window fail.
  if (destroyed_ && name != "destroy") return err("the window is destroyed");
  // Runs under m_, so the lambdas passed in may touch the fields but must not call methods that
  // lock.
  effect();
  return {};
}

// Changes visibility only: a minimized window stays minimized, unlike with present().
Status FakeWindow::show() {
  return op("show", "show", [&] { visible_ = true; });
}
Status FakeWindow::hide() {
  return op("hide", "hide", [&] {
    visible_ = false;
    // A hidden window cannot keep the focus.
    focused_ = false;
  });
}
Status FakeWindow::minimize() {
  return op("minimize", "minimize", [&] { minimized_ = true; });
}
Status FakeWindow::unminimize() {
  return op("unminimize", "unminimize", [&] { minimized_ = false; });
}
Status FakeWindow::maximize() {
  return op("maximize", "maximize", [&] { maximized_ = true; });
}
Status FakeWindow::unmaximize() {
  return op("unmaximize", "unmaximize", [&] { maximized_ = false; });
}
Status FakeWindow::set_fullscreen(bool on) {
  return op("set_fullscreen", std::string("set_fullscreen(") + (on ? "true" : "false") + ")",
            [&] { fullscreen_ = on; });
}

// The state queries are not logged, do not check the thread, and still answer for a destroyed
// window.
Result<bool> FakeWindow::is_fullscreen() {
  std::lock_guard lock(m_);
  return fullscreen_;
}

Result<bool> FakeWindow::is_maximized() {
  std::lock_guard lock(m_);
  return maximized_;
}
Result<bool> FakeWindow::is_minimized() {
  std::lock_guard lock(m_);
  return minimized_;
}
Result<bool> FakeWindow::is_visible() {
  std::lock_guard lock(m_);
  return visible_;
}
Status FakeWindow::present() {
  return op("present", "present", [&] {
    visible_ = true;
    minimized_ = false;
    focused_ = true;
  });
}
Status FakeWindow::set_always_on_top(bool on) {
  return op("set_always_on_top", "set_always_on_top(" + bool_text(on) + ")", [&] { on_top_ = on; });
}
Status FakeWindow::set_focus() {
  return op("set_focus", "set_focus", [&] { focused_ = true; });
}
Status FakeWindow::set_decorations(bool on) {
  return op("set_decorations", "set_decorations(" + bool_text(on) + ")", [&] { decorated_ = on; });
}
Status FakeWindow::set_shadow(bool on) {
  // Nothing is kept but the log entry; set_background_color() is the same.
  return op("set_shadow", "set_shadow(" + bool_text(on) + ")", [] {});
}
Status FakeWindow::set_opacity(double opacity) {
  // Separates two ways of not taking effect: op() failing, whose error is passed on, and op()
  // succeeding on a display that cannot blend. In the second case opacity_ keeps its old value,
  // and the call is logged all the same.
  bool took = false;
  auto s = op("set_opacity", "set_opacity(" + number_text(opacity) + ")", [&] {
    if (opacity_supported_) {
      opacity_ = opacity;
      took = true;
    }
  });
  if (s && !took) return err("the display cannot blend windows");
  return s;
}
Status FakeWindow::set_background_color(std::uint8_t r, std::uint8_t g, std::uint8_t b,
                                        std::uint8_t a) {
  return op("set_background_color",
            "set_background_color(" + std::to_string(r) + "," + std::to_string(g) + "," +
                std::to_string(b) + "," + std::to_string(a) + ")",
            [] {});
}

// Several calls may race here, but first is worked out under the lock, so a single one sends the
// event. The handlers then run without the lock and can query the window, which already reads as
// destroyed and hidden.
Status FakeWindow::destroy() {
  bool first = false;
  auto s = op("destroy", "destroy", [&] {
    first = !destroyed_;
    destroyed_ = true;
    visible_ = false;
  });
  if (s && first) {
    WindowEvent ev;
    ev.kind = WindowEvent::Kind::Destroyed;
    for (const auto& h : app_.window_event_handlers()) h(app_, *this, ev);
    // Comes after the handlers, and after destroyed_ is set, because it counts the windows that
    // are left.
    app_.window_destroyed();
  }
  return s;
}

std::vector<std::string> FakeWindow::log() const {
  std::lock_guard lock(m_);
  return log_;
}
// The part of the log that came from threads other than the loop's; a test can require it to be
// empty.
std::vector<std::string> FakeWindow::off_loop_log() const {
  std::lock_guard lock(m_);
  return off_loop_;
}
void FakeWindow::clear_log() {
  std::lock_guard lock(m_);
  log_.clear();
  off_loop_.clear();
}
bool FakeWindow::visible() const {
  std::lock_guard lock(m_);
  return visible_;
}
bool FakeWindow::minimized() const {
  std::lock_guard lock(m_);
  return minimized_;
}
bool FakeWindow::maximized() const {
  std::lock_guard lock(m_);
  return maximized_;
}
bool FakeWindow::always_on_top() const {
  std::lock_guard lock(m_);
  return on_top_;
}
bool FakeWindow::focused() const {
  std::lock_guard lock(m_);
  return focused_;
}
bool FakeWindow::decorated() const {
  std::lock_guard lock(m_);
  return decorated_;
}
bool FakeWindow::destroyed() const {
  std::lock_guard lock(m_);
  return destroyed_;
}
std::optional<double> FakeWindow::opacity() const {
  std::lock_guard lock(m_);
  return opacity_;
}
// When off, later set_opacity() calls fail and the stored opacity stays.
void FakeWindow::set_opacity_supported(bool on) {
  std::lock_guard lock(m_);
  opacity_supported_ = on;
}
// Key it by the name passed to op(), without arguments. It lasts, as there is no call to clear it.
void FakeWindow::fail_operation(const std::string& name, std::string error) {
  std::lock_guard lock(m_);
  failures_[name] = std::move(error);
}
// Changes the state without a log entry, as when the user minimizes the window.
void FakeWindow::set_minimized_state(bool on) {
  std::lock_guard lock(m_);
  minimized_ = on;
}

// Asks the handlers in turn, each of them even after one has prevented the close. False means the
// window stays open; true means nobody objected or it was already destroyed.
bool FakeWindow::simulate_close_request() {
  if (destroyed()) return true;
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::CloseRequested;
  for (const auto& h : app_.window_event_handlers()) h(app_, *this, ev);
  if (ev.close_prevented) return false;
  (void)destroy();
  return true;
}

void FakeWindow::simulate_shortcut(Shortcut shortcut) {
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Shortcut;
  ev.shortcut = shortcut;
  for (const auto& h : app_.window_event_handlers()) h(app_, *this, ev);
}

// The state changes first, so a handler that reads focused() agrees with the event. No log entry
// is made, as this is not a call by the application.
void FakeWindow::simulate_focus(bool focused) {
  {
    std::lock_guard lock(m_);
    focused_ = focused;
  }
  WindowEvent ev;
  ev.kind = WindowEvent::Kind::Focused;
  ev.focused = focused;
  for (const auto& h : app_.window_event_handlers()) h(app_, *this, ev);
}

// ---------------------------------------------------------------- tray

FakeTrayIcon::FakeTrayIcon(FakeApp& app, TraySpec spec)
    : app_(app), spec_(std::move(spec)), menu_(spec_.menu), tooltip_(spec_.tooltip) {}

// A set failure leaves both the current menu and the history as they were. The menu from the spec
// is not part of menus_, so its first entry is the first later change.
Status FakeTrayIcon::set_menu(const Menu& menu) {
  std::lock_guard lock(m_);
  if (fail_set_menu_) return err(*fail_set_menu_);
  menu_ = menu;
  menus_.push_back(menu);
  return {};
}
Status FakeTrayIcon::set_visible(bool visible) {
  std::lock_guard lock(m_);
  visible_ = visible;
  return {};
}
Status FakeTrayIcon::set_tooltip(const std::string& text) {
  std::lock_guard lock(m_);
  tooltip_ = text;
  return {};
}
Menu FakeTrayIcon::menu() const {
  std::lock_guard lock(m_);
  return menu_;
}
std::vector<Menu> FakeTrayIcon::menus() const {
  std::lock_guard lock(m_);
  return menus_;
}
bool FakeTrayIcon::visible() const {
  std::lock_guard lock(m_);
  return visible_;
}
std::string FakeTrayIcon::tooltip() const {
  std::lock_guard lock(m_);
  return tooltip_;
}
void FakeTrayIcon::fail_set_menu(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_set_menu_ = std::move(e);
}
// Passes the id on unchecked: it need not be in the current menu, which lets a test replay a click
// on an entry that has since gone.
void FakeTrayIcon::click_menu(const std::string& item_id) {
  if (spec_.on_menu) spec_.on_menu(app_, item_id);
}
bool FakeTrayIcon::host_present() {
  std::lock_guard lock(m_);
  return host_present_;
}

void FakeTrayIcon::simulate_host(bool present) {
  {
    std::lock_guard lock(m_);
    // Repeating the current state is no change and calls no handler.
    if (host_present_ == present) return;
    host_present_ = present;
  }
  if (spec_.on_host_change) spec_.on_host_change(app_, present);
}

void FakeTrayIcon::icon_event(TrayIconEvent event) {
  if (spec_.on_icon) spec_.on_icon(app_, event);
}

// ---------------------------------------------------------------- autostart

Status FakeAutostart::enable() {
  // The call is noted before the failure test, so calls_ lists failed attempts as well; enabled_
  // changes only on success. disable() follows the same order.
  std::lock_guard lock(m_);
  calls_.push_back("enable");
  if (failure_) return err(*failure_);
  enabled_ = true;
  return {};
}
Status FakeAutostart::disable() {
  std::lock_guard lock(m_);
  calls_.push_back("disable");
  if (failure_) return err(*failure_);
  enabled_ = false;
  return {};
}
// Leaves no entry in calls_, and fail() does not apply to it.
Result<bool> FakeAutostart::is_enabled() {
  std::lock_guard lock(m_);
  return enabled_;
}
bool FakeAutostart::enabled() const {
  std::lock_guard lock(m_);
  return enabled_;
}
// Sets the state behind the application's back, without a calls_ entry.
void FakeAutostart::set_enabled(bool on) {
  std::lock_guard lock(m_);
  enabled_ = on;
}
void FakeAutostart::fail(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  failure_ = std::move(e);
}
std::vector<std::string> FakeAutostart::calls() const {
  std::lock_guard lock(m_);
  return calls_;
}

// ---------------------------------------------------------------- application

FakeApp::FakeApp(BuildConfig config)
    : config_(std::move(config)), loop_thread_(std::this_thread::get_id()) {}

FakeApp::~FakeApp() {
  // Stopping the loop first releases tasks blocked in held calls or cookie writes; otherwise the
  // join could wait for an answer that nobody gives.
  stop_loop();
  tasks_.stop();
  // A task that never ends is a fault of the test (or of the code under test): say so loudly
  // instead of hanging until the test runner gives up.
  if (!tasks_.join(std::chrono::seconds(60))) {
    std::fputs("FakeApp: tasks still running a minute after shutdown\n", stderr);
    std::abort();
  }
}

// Takes no lock, and neither does add_plugin(): register the plug-ins before other threads are
// running.
bool FakeApp::has_plugin(const std::string& name) const {
  return std::any_of(plugins_.begin(), plugins_.end(),
                     [&](const Plugin& p) { return p.name == name; });
}

// Callable from any thread. False means the loop has stopped and fn is dropped without running;
// WriteTicket relies on that drop to release its waiter.
bool FakeApp::post(std::function<void()> fn) {
  {
    std::lock_guard lock(loop_m_);
    if (stopped_) return false;
    queue_.push_back(std::move(fn));
  }
  loop_cv_.notify_all();
  return true;
}

// The due time is on the virtual clock: 250 ms posted at elapsed 1000 ms is due at 1250, however
// much real time passes. A delay of 0 still goes through timers_ and so is queued behind what is
// already waiting.
bool FakeApp::post_delayed(std::function<void()> fn, std::chrono::milliseconds delay) {
  const auto due = clock_.now() + delay;
  {
    std::lock_guard lock(loop_m_);
    if (stopped_) return false;
    delays_.push_back(delay);
    timers_.emplace(due, std::move(fn));
  }
  loop_cv_.notify_all();
  return true;
}

std::vector<std::chrono::milliseconds> FakeApp::delays() const {
  std::lock_guard lock(loop_m_);
  return delays_;
}

std::size_t FakeApp::pending_timers() const {
  std::lock_guard lock(loop_m_);
  return timers_.size();
}

bool FakeApp::on_loop_thread() const {
  std::lock_guard lock(loop_m_);
  return std::this_thread::get_id() == loop_thread_;
}

// The constructing thread is the loop thread until another calls this. It must be called by the
// thread that will pump, or the on-loop checks misjudge its closures.
void FakeApp::adopt_loop_thread() {
  std::lock_guard lock(loop_m_);
  loop_thread_ = std::this_thread::get_id();
}

// Call with loop_m_ held. Due timers go to the back of the queue, earliest first, and those with
// equal times in posting order, as the multimap keeps it.
void FakeApp::queue_due_timers_locked() {
  const auto now = clock_.now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    queue_.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
}

std::optional<std::function<void()>> FakeApp::take_one() {
  std::lock_guard lock(loop_m_);
  queue_due_timers_locked();
  // A stopped loop hands out nothing. The closure is moved out and run by the caller after the
  // lock is gone, so it may post.
  if (stopped_ || queue_.empty()) return std::nullopt;
  auto fn = std::move(queue_.front());
  queue_.pop_front();
  return fn;
}

// One turn of the loop: the count is fixed at the start, so closures posted meanwhile wait for the
// next call. With two queued of which the second ends the process, the result is 1, since the
// ending one is not counted.
std::size_t FakeApp::run_pending() {
  std::size_t n = 0;
  {
    std::lock_guard lock(loop_m_);
    queue_due_timers_locked();
    n = queue_.size();
  }
  std::size_t ran = 0;
  for (; ran < n; ++ran) {
    auto fn = take_one();
    if (!fn) break;
    if (guarded(*fn)) break;  // the process ended inside the closure
  }
  return ran;
}

// Continues until nothing is left, including work added along the way, so a closure that always
// reposts itself would keep it busy for good. Here a closure that ends the process is counted.
std::size_t FakeApp::drain() {
  std::size_t ran = 0;
  while (auto fn = take_one()) {
    ++ran;
    if (guarded(*fn)) break;
  }
  return ran;
}

// Pumps until done() holds or the real-time bound is over; done() runs on this thread, outside the
// locks. Timers depend on the virtual clock, so something else has to move it if done() waits for
// one.
bool FakeApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    drain();
    if (done()) return true;
    std::unique_lock lock(loop_m_);
    // The deadline is looked at after a full round, so a zero bound still drains and tests once.
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Short slices: the condition may change on another thread without a post.
    queue_due_timers_locked();
    loop_cv_.wait_for(lock, std::chrono::milliseconds(2),
                      [&] { return !queue_.empty() && !stopped_; });
  }
  // Picks up what arrived during the last wait. Leaving the loop released the lock that drain()
  // needs.
  drain();
  return done();
}

bool FakeApp::loop_stopped() const {
  std::lock_guard lock(loop_m_);
  return stopped_;
}

// The first status wins, while each ending adds a log entry: 3 followed by 5 leaves exit_code() at
// 3.
void FakeApp::end_process(int code, const std::string& how) {
  {
    std::lock_guard lock(m_);
    if (!exit_code_) exit_code_ = code;
    exit_log_.push_back(how);
  }
  stop_loop();
}

void FakeApp::stop_loop() {
  std::deque<std::function<void()>> queue;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
  {
    // Setting the flag and taking the queues under one lock means that a post either is swapped
    // out here or is refused. A second call finds both queues empty and does no harm.
    std::lock_guard lock(loop_m_);
    stopped_ = true;
    queue.swap(queue_);
    timers.swap(timers_);
  }
  loop_cv_.notify_all();
  // Engine calls held by a test notice that nobody will answer them any more.
  std::vector<FakeWindow*> windows;
  {
    std::lock_guard lock(m_);
    for (const auto& w : windows_) windows.push_back(w.get());
  }
  // Uses plain pointers gathered above so that m_ is free again; the woken calls also need
  // loop_m_, which is why neither lock is held.
  for (FakeWindow* w : windows) w->fake_view().wake_held_calls();
  // The closures are dropped here, outside the locks: their captures may post or log.
}

// Puts one exit request through: log it, offer it to the run-event handler, then send Exit and end
// the process. An accepted request_exit(3) logs "exit-requested(3)" and "exit(3)"; a prevented one
// logs "exit-prevented(3)" instead of the second, and the loop goes on. A system request has no
// code: it logs "system" and ends with 0.
void FakeApp::deliver_exit_request(std::optional<int> code) {
  const std::string text = code ? std::to_string(*code) : std::string("system");
  {
    std::lock_guard lock(m_);
    // An exit already under way is not asked about again.
    if (exiting_) return;
    exit_log_.push_back("exit-requested(" + text + ")");
  }
  if (!offer_exit_request(*this, run_event_, code)) {
    std::lock_guard lock(m_);
    exit_log_.push_back("exit-prevented(" + text + ")");
    return;
  }
  {
    std::lock_guard lock(m_);
    // Set before the Exit event, so an exit requested by that handler is ignored and not offered
    // again.
    exiting_ = true;
  }
  RunEvent exit_ev;
  exit_ev.kind = RunEvent::Kind::Exit;
  // Delivered while the loop still accepts posts; it stops only in the next call.
  if (run_event_) run_event_(*this, exit_ev);
  end_process(code.value_or(0), "exit(" + std::to_string(code.value_or(0)) + ")");
}

// On the loop thread the request is handled before this returns, elsewhere it is posted and
// handled when the loop gets to it. After the loop has ended, only a log entry is made.
void FakeApp::request_exit(int code) {
  if (loop_stopped()) {
    std::lock_guard lock(m_);
    exit_log_.push_back("exit-requested-after-end(" + std::to_string(code) + ")");
    return;
  }
  if (on_loop_thread()) {
    deliver_exit_request(code);
    return;
  }
  if (!post([this, code] { deliver_exit_request(code); })) {
    // The loop stopped in between: the process is already ending.
    std::lock_guard lock(m_);
    exit_log_.push_back("exit-requested-after-end(" + std::to_string(code) + ")");
  }
}

void FakeApp::simulate_system_exit_request() {
  if (on_loop_thread()) {
    deliver_exit_request(std::nullopt);
  } else {
    (void)post([this] { deliver_exit_request(std::nullopt); });
  }
}

// Runs on the calling thread; a test that needs the loop thread has to call it from there.
void FakeApp::simulate_second_instance(const std::vector<std::string>& args,
                                       const std::string& cwd) {
  for (const auto& p : plugins_) {
    if (p.name == "single-instance" && p.on_second_instance) p.on_second_instance(*this, args, cwd);
  }
}

// Called by a window after its Destroyed event. Reads the flags in their own block because
// windows() locks m_ again.
void FakeApp::window_destroyed() {
  bool exiting = false;
  {
    std::lock_guard lock(m_);
    exiting = exiting_ || cleaning_up_;
  }
  if (!last_window_asks_exit(windows().size(), exiting || loop_stopped())) return;
  // Posted, as the real shell does: the window's own callbacks finish first.
  (void)post([this] { deliver_exit_request(std::nullopt); });
}

// Stops and waits for the tasks without ending the process: no exit code is set. cleaning_up_ is
// raised first, so windows destroyed from here on do not ask for an exit.
void FakeApp::cleanup_before_exit() {
  {
    std::lock_guard lock(m_);
    cleaning_up_ = true;
    exit_log_.push_back("cleanup");
  }
  tasks_.stop();
  if (on_loop_thread()) {
    // Like the real shell: the loop serves nobody while it waits for the tasks, so work they
    // would wait for is refused at once instead.
    stop_loop();
  }
  (void)tasks_.join(std::chrono::seconds(60));
}

Status FakeApp::spawn(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard lock(m_);
  spawned_.push_back({program, args});
  return spawn_result_;
}

Result<ProgramExit> FakeApp::run_program(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const ProgramLimits& limits) {
  std::function<Result<ProgramExit>(const ProgramCall&)> fn;
  ProgramCall call{program, args, limits.bound, limits.capture_output};
  {
    std::lock_guard lock(m_);
    // Recorded before the path is judged, so a refused call is visible too: "ls" is in
    // programs_run() although the answer is "ls: not an absolute program path".
    programs_run_.push_back(call);
    fn = run_program_;
  }
  // As the desktop backend: the search path never chooses what runs.
  if (program.empty() || program[0] != '/') return err(program + ": not an absolute program path");
  if (fn) return fn(call);
  return ProgramExit{};
}

// Does not come back to its caller. The code is recorded and the loop stopped before the thread
// leaves: by ProcessExit on the loop thread or under guarded(), by TaskAbort on a task thread, and
// by sleeping for good elsewhere.
void FakeApp::exit_process(int code) {
  end_process(code, "exit_process(" + std::to_string(code) + ")");
  // The process is gone: no task wakes up again (the destructor joins them).
  tasks_.stop();
  if (on_loop_thread() || guard_depth > 0) throw ProcessExit{code};
  if (tasks_.on_task_thread()) throw TaskAbort{};
  park_forever();
}

// Records the payload as text, then calls the matching listeners on the calling thread. When set
// to fail, the event is recorded but reaches no listener.
Status FakeApp::emit(const std::string& event, const Json& payload) {
  const std::string text = payload.dump();
  std::vector<std::function<void(const std::string&)>> targets;
  {
    std::lock_guard lock(m_);
    emitted_.push_back({event, text});
    if (fail_emit_) return err(*fail_emit_);
    for (const auto& [id, entry] : listeners_) {
      // Copied, so listeners run without m_ and may listen, unlisten or emit. One that is removed
      // during delivery is still called for this event.
      if (entry.first == event) targets.push_back(entry.second);
    }
  }
  for (const auto& t : targets) t(text);
  return {};
}

ListenerId FakeApp::listen(const std::string& event,
                           std::function<void(const std::string& payload_json)> handler) {
  std::lock_guard lock(m_);
  // Ids only count upwards, so an old id does not come to mean a newer listener.
  const ListenerId id = next_listener_++;
  listeners_[id] = {event, std::move(handler)};
  return id;
}

void FakeApp::unlisten(ListenerId id) {
  std::lock_guard lock(m_);
  listeners_.erase(id);
}

Result<Window*> FakeApp::create_window(WindowSpec spec) {
  std::lock_guard lock(m_);
  if (fail_window_) return err(*fail_window_);
  for (const auto& w : windows_) {
    // Only living windows block a label; after destroy() it can be used again.
    if (!w->destroyed() && w->label() == spec.label) {
      return err("a window labelled " + spec.label + " already exists");
    }
  }
  // The unique_ptr keeps the window's address fixed while the vector grows, so the returned
  // pointer stays usable. Destroyed windows are kept as well.
  windows_.push_back(std::make_unique<FakeWindow>(*this, spec));
  return static_cast<Window*>(windows_.back().get());
}

FakeWindow* FakeApp::fake_window(const std::string& label) {
  std::lock_guard lock(m_);
  for (const auto& w : windows_) {
    if (!w->destroyed() && w->label() == label) return w.get();
  }
  return nullptr;
}

Window* FakeApp::window(const std::string& label) {
  return fake_window(label);
}

std::vector<Window*> FakeApp::windows() {
  std::lock_guard lock(m_);
  std::vector<Window*> out;
  for (const auto& w : windows_) {
    if (!w->destroyed()) out.push_back(w.get());
  }
  return out;
}

// Null when no living window has this label.
WebView* FakeApp::web_view(const std::string& label) {
  auto* w = fake_window(label);
  return w ? w->web_view() : nullptr;
}

Result<TrayIcon*> FakeApp::create_tray(TraySpec spec) {
  std::lock_guard lock(m_);
  if (fail_tray_) return err(*fail_tray_);
  for (const auto& t : trays_) {
    if (t->id() == spec.id) return err("a tray icon with id " + spec.id + " already exists");
  }
  trays_.push_back(std::make_unique<FakeTrayIcon>(*this, std::move(spec)));
  return static_cast<TrayIcon*>(trays_.back().get());
}

FakeTrayIcon* FakeApp::fake_tray(const std::string& id) {
  std::lock_guard lock(m_);
  for (const auto& t : trays_) {
    if (t->id() == id) return t.get();
  }
  return nullptr;
}

TrayIcon* FakeApp::tray(const std::string& id) {
  return fake_tray(id);
}

Status FakeApp::notify(NotificationSpec spec) {
  std::lock_guard lock(m_);
  // Without button support the text is recorded alone, and an empty handler is stored to keep the
  // two vectors in step.
  if (!notification_actions_) {
    spec.actions.clear();
    spec.on_action = nullptr;
  }
  notifications_.push_back({spec.title, spec.body, spec.actions});
  notification_handlers_.push_back(std::move(spec.on_action));
  // Tested last: a notification that is set to fail has already been recorded.
  if (fail_notify_) return err(*fail_notify_);
  return {};
}

bool FakeApp::notification_actions_supported() {
  std::lock_guard lock(m_);
  return notification_actions_;
}

void FakeApp::set_notification_actions_supported(bool on) {
  std::lock_guard lock(m_);
  notification_actions_ = on;
}

// Returns false if there is no such notification or it did not offer the action, as after the
// actions were dropped. The handler is copied out and runs without the lock.
bool FakeApp::invoke_notification_action(std::size_t index, const std::string& action_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(m_);
    if (index >= notifications_.size()) return false;
    const auto& actions = notifications_[index].actions;
    if (std::none_of(actions.begin(), actions.end(),
                     [&](const NotificationAction& a) { return a.id == action_id; }))
      return false;
    handler = notification_handlers_[index];
  }
  if (handler) handler(action_id);
  return true;
}

void FakeApp::message_box(const std::string& title, const std::string& text) {
  std::lock_guard lock(m_);
  message_boxes_.push_back({title, text, {}});
}

// Keeps two lists: every address asked for, and those that opener_admits() let through. A refused
// address is therefore in open_url_requests() but not in opened_urls(). The check runs between the
// two locked parts.
Status FakeApp::open_url(const std::string& url) {
  {
    std::lock_guard lock(m_);
    open_requests_.push_back(url);
  }
  if (Status s = opener_admits(has_plugin("opener"), url); !s) return s;
  std::lock_guard lock(m_);
  opened_.push_back(url);
  return {};
}

// A refused path leaves no record here, unlike with open_url(); show_in_folder() uses the same
// check.
Status FakeApp::open_file(const std::string& path) {
  if (Status s = saved_file_admits(has_plugin("opener"), path); !s) return s;
  std::lock_guard lock(m_);
  opened_files_.push_back(path);
  return {};
}

Status FakeApp::show_in_folder(const std::string& path) {
  if (Status s = saved_file_admits(has_plugin("opener"), path); !s) return s;
  std::lock_guard lock(m_);
  shown_in_folder_.push_back(path);
  return {};
}

Status FakeApp::set_launcher_progress(std::optional<double> fraction) {
  std::lock_guard lock(m_);
  // Keeps the whole sequence, including an absent fraction, not just the latest value.
  launcher_progress_.push_back(fraction);
  return {};
}

std::vector<std::string> FakeApp::opened_files() const {
  std::lock_guard lock(m_);
  return opened_files_;
}

std::vector<std::string> FakeApp::shown_in_folder() const {
  std::lock_guard lock(m_);
  return shown_in_folder_;
}

std::vector<std::optional<double>> FakeApp::launcher_progress() const {
  std::lock_guard lock(m_);
  return launcher_progress_;
}

Result<std::string> FakeApp::app_data_dir() {
  std::lock_guard lock(m_);
  return app_data_dir_;
}
Result<std::string> FakeApp::downloads_dir() {
  std::lock_guard lock(m_);
  return downloads_dir_;
}
std::string FakeApp::temp_dir() {
  std::lock_guard lock(m_);
  return temp_dir_;
}

void FakeApp::add_plugin(Plugin p) {
  plugins_.push_back(std::move(p));
}
void FakeApp::add_page_load_hook(PageLoadHookFn fn) {
  page_load_hooks_.push_back(std::move(fn));
}
void FakeApp::add_window_event_handler(WindowEventFn fn) {
  window_handlers_.push_back(std::move(fn));
}
// Takes no lock, so set it before requests to exit can arrive.
void FakeApp::set_run_event_handler(RunEventFn fn) {
  run_event_ = std::move(fn);
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(m_);
  return exit_code_;
}
std::vector<std::string> FakeApp::exit_log() const {
  std::lock_guard lock(m_);
  return exit_log_;
}
// Unlocked like set_config(); meant for the time before other threads read the values.
void FakeApp::set_args(std::vector<std::string> args) {
  args_ = std::move(args);
}
void FakeApp::set_config(BuildConfig config) {
  config_ = std::move(config);
}
void FakeApp::set_app_data_dir(Result<std::string> dir) {
  std::lock_guard lock(m_);
  app_data_dir_ = std::move(dir);
}
// Takes a Result, so a test can make the lookup itself fail.
void FakeApp::set_downloads_dir(Result<std::string> dir) {
  std::lock_guard lock(m_);
  downloads_dir_ = std::move(dir);
}
void FakeApp::set_temp_dir(std::string dir) {
  std::lock_guard lock(m_);
  temp_dir_ = std::move(dir);
}
void FakeApp::fail_create_window(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_window_ = std::move(e);
}
void FakeApp::fail_create_tray(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_tray_ = std::move(e);
}
void FakeApp::fail_notify(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_notify_ = std::move(e);
}
void FakeApp::fail_emit(std::optional<std::string> e) {
  std::lock_guard lock(m_);
  fail_emit_ = std::move(e);
}
void FakeApp::set_spawn_result(Status s) {
  std::lock_guard lock(m_);
  spawn_result_ = std::move(s);
}
// The function is given each recorded call and chooses the answer; an empty one brings back the
// default ProgramExit.
void FakeApp::set_run_program_result(std::function<Result<ProgramExit>(const ProgramCall&)> fn) {
  std::lock_guard lock(m_);
  run_program_ = std::move(fn);
}
std::vector<ProgramCall> FakeApp::spawned() const {
  std::lock_guard lock(m_);
  return spawned_;
}
std::vector<ProgramCall> FakeApp::programs_run() const {
  std::lock_guard lock(m_);
  return programs_run_;
}
std::vector<Notification> FakeApp::notifications() const {
  std::lock_guard lock(m_);
  return notifications_;
}
std::vector<Notification> FakeApp::message_boxes() const {
  std::lock_guard lock(m_);
  return message_boxes_;
}
std::vector<std::string> FakeApp::opened_urls() const {
  std::lock_guard lock(m_);
  return opened_;
}
std::vector<std::string> FakeApp::open_url_requests() const {
  std::lock_guard lock(m_);
  return open_requests_;
}
std::vector<EmittedEvent> FakeApp::emitted() const {
  std::lock_guard lock(m_);
  return emitted_;
}
// Exact match on the event name, in the order of emission.
std::vector<EmittedEvent> FakeApp::emitted(const std::string& event) const {
  std::lock_guard lock(m_);
  std::vector<EmittedEvent> out;
  for (const auto& e : emitted_) {
    if (e.event == event) out.push_back(e);
  }
  return out;
}

// ---------------------------------------------------------------- builder

Result<App*> FakeBuilder::make_app(BuildConfig config) {
  // Replaces an app made earlier, which destroys it and so waits for its tasks; pointers to the
  // old one end here.
  app_ = std::make_unique<FakeApp>(std::move(config));
  for (const auto& p : plugins()) app_->add_plugin(p);
  for (const auto& h : page_load_hooks()) app_->add_page_load_hook(h);
  for (const auto& h : window_event_handlers()) app_->add_window_event_handler(h);
  // Comes after the registrations, so the callback sees the app as the setup steps will find it.
  if (before_setup_) before_setup_(*app_);
  return static_cast<App*>(app_.get());
}

// If the process ends inside steps, result is never assigned, so the status is reported as an
// error; even status 0 means that setup did not complete.
Status FakeBuilder::guard_setup(App&, const std::function<Status()>& steps) {
  Status result;
  if (auto ended = guarded([&] { result = steps(); }))
    return err("the process ended during setup with status " + std::to_string(*ended));
  return result;
}

int FakeBuilder::run_app(RunEventFn on_run_event) {
  app_->set_run_event_handler(on_run_event);
  if (on_run_event) {
    RunEvent ready;
    ready.kind = RunEvent::Kind::Ready;
    // Guarded because the handler may end the process; the loop is then stopped and the pumping
    // below does not start.
    guarded([&] { on_run_event(*app_, ready); });
  }
  // Like the real loop: runs until the application exits, however long that takes.
  while (!app_->loop_stopped()) {
    app_->pump_until([&] { return app_->loop_stopped(); }, std::chrono::hours(24));
  }
  // The first recorded code, or 0 if the loop was stopped without one.
  return app_->exit_code().value_or(0);
}

}  // namespace shell::fake
