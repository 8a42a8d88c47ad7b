// The in-memory backend: the application, its loop on the thread that made it, the hop to that
// loop, exits, and the desktop services it records.
#include "shell/fake/fake_shell.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "shell/seam/backend_rules.h"
#include "shell/seam/seam.h"

namespace shell::fake {
namespace {

// Counts the guarded() calls open on this thread. end_process_impl reads it to know that a thrown
// ProcessExit will be caught here, even off the loop thread.
thread_local int guard_depth = 0;
// Above zero while the loop thread runs a call carried from another thread.
thread_local int carried_depth = 0;

// A scope object rather than a plain pair of statements, so the count also falls when the closure
// leaves by throwing ProcessExit.
struct CarriedCall {
  CarriedCall() { ++carried_depth; }
  ~CarriedCall() { --carried_depth; }
  CarriedCall(const CarriedCall&) = delete;
  CarriedCall& operator=(const CarriedCall&) = delete;
};
// Parks the calling thread for good: the process has "ended" under it.
[[noreturn]] void park_forever() {
  // No lock or condition here: a static one would be destroyed at exit under the sleeper.
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

// Runs fn and turns a simulated process end into a value: the exit code if fn threw ProcessExit,
// nothing if it returned normally. Callers stop running closures when they get a code.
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

// ---------------------------------------------------------------- application

FakeApp::FakeApp(BuildConfig config)
    : config_(std::move(config)), loop_thread_(std::this_thread::get_id()) {}

// The order matters: stopping the loop first answers the workers that wait on it, then the tasks
// are told to stop, and only then are they joined. Joining first could wait on a task that is
// itself waiting for the loop.
FakeApp::~FakeApp() {
  stop_loop();
  tasks_.stop();
  // A task that never ends is a fault of the test (or of the code under test): say so loudly
  // instead of hanging until the test runner gives up.
  if (!tasks_.join(std::chrono::seconds(60))) {
    std::fputs("FakeApp: tasks still running a minute after shutdown\n", stderr);
    std::abort();
  }
}

bool FakeApp::post_impl(std::function<void()> fn, std::optional<std::chrono::milliseconds> delay) {
  // Due times come from clock_, not from the system's steady clock, so timers follow whatever
  // clock the application was given.
  const auto due = clock_.now() + delay.value_or(std::chrono::milliseconds(0));
  {
    std::lock_guard lock(loop_m_);
    // Checked under the same lock that stop_loop holds while it empties the queue, so a closure is
    // either dropped there or refused here; none is left behind in a stopped loop.
    if (stopped_) return false;
    // A delay of zero is still a timer: it is recorded in delays_ and reaches the queue at the
    // next check for due timers. Only a call with no delay at all goes straight to the queue.
    if (delay) {
      delays_.push_back(*delay);
      timers_.emplace(due, std::move(fn));
    } else {
      queue_.push_back(std::move(fn));
    }
  }
  loop_cv_.notify_all();
  return true;
}

std::vector<std::chrono::milliseconds> FakeApp::delays() const {
  std::lock_guard lock(loop_m_);
  return delays_;
}

// Timers already moved to the queue are not counted here; queued() counts those.
std::size_t FakeApp::pending_timers() const {
  std::lock_guard lock(loop_m_);
  return timers_.size();
}

bool FakeApp::on_loop_thread_impl() const {
  std::lock_guard lock(loop_m_);
  return std::this_thread::get_id() == loop_thread_;
}

// Makes the calling thread the loop thread from now on. The constructor picked the thread that
// built the application, so this is needed when another thread is to run the loop.
void FakeApp::adopt_loop_thread() {
  std::lock_guard lock(loop_m_);
  loop_thread_ = std::this_thread::get_id();
}

// The caller must hold loop_m_. Timers move in order of due time, and equal times keep the order
// they were posted in, since a multimap inserts equal keys last. They go behind closures already
// queued, even ones posted after the timer was set.
void FakeApp::queue_due_timers_locked() {
  const auto now = clock_.now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    queue_.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
}

// Hands the closure out instead of running it, so that it runs without loop_m_ held and can itself
// post. Gives nothing when the loop has stopped or nothing is due.
std::optional<std::function<void()>> FakeApp::take_one() {
  std::lock_guard lock(loop_m_);
  queue_due_timers_locked();
  if (stopped_ || queue_.empty()) return std::nullopt;
  auto fn = std::move(queue_.front());
  queue_.pop_front();
  return fn;
}

std::size_t FakeApp::run_pending() {
  std::size_t n = 0;
  {
    std::lock_guard lock(loop_m_);
    queue_due_timers_locked();
    // The count is fixed before anything runs, so closures posted meanwhile wait for the next
    // call. With three queued, the first of which posts a fourth, three run and one stays.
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

// Unlike run_pending, this also runs what the closures post, until the queue is empty, so a
// closure that keeps reposting itself without a delay keeps it going. A closure that ends the
// process is included in this count, while run_pending leaves it out.
std::size_t FakeApp::drain() {
  std::size_t ran = 0;
  while (auto fn = take_one()) {
    ++ran;
    if (guarded(*fn)) break;
  }
  return ran;
}

bool FakeApp::pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  // The bound is real time, not clock_ time, so it passes even if the application's clock stands
  // still.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    drain();
    // Called without loop_m_ held, so the condition may use the application's own locking calls.
    if (done()) return true;
    std::unique_lock lock(loop_m_);
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Short slices: the condition may change on another thread without a post.
    queue_due_timers_locked();
    loop_cv_.wait_for(lock, std::chrono::milliseconds(2),
                      [&] { return !queue_.empty() && !stopped_; });
  }
  // The lock ended with the loop body, so drain can take it again. This last round gives closures
  // that arrived near the deadline a chance to meet the condition.
  drain();
  return done();
}

std::size_t FakeApp::queued() const {
  std::lock_guard lock(loop_m_);
  return queue_.size();
}

bool FakeApp::loop_stopped() const {
  std::lock_guard lock(loop_m_);
  return stopped_;
}

void FakeApp::end_process(int code, const std::string& how) {
  {
    std::lock_guard lock(m_);
    // The first code wins, while every call is logged: ending with 3 and then 5 leaves exit code 3
    // and two log entries.
    if (!exit_code_) exit_code_ = code;
    exit_log_.push_back(how);
  }
  // Called after m_ is released, because stop_loop takes m_ itself to list the windows.
  stop_loop();
}

// May run more than once, as when a process end is followed by the destructor; a second pass finds
// the queue and timers empty.
void FakeApp::stop_loop() {
  std::deque<std::function<void()>> queue;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
  {
    std::lock_guard lock(loop_m_);
    stopped_ = true;
    queue.swap(queue_);
    timers.swap(timers_);
  }
  loop_cv_.notify_all();
  // Workers waiting in the fronts are answered now.
  loop_ended();
  // Engine calls held by a test notice that nobody will answer them any more.
  std::vector<FakeWindow*> windows;
  {
    // Only the pointers are gathered under m_; the windows are woken after it is released, so a
    // woken call can take the lock.
    std::lock_guard lock(m_);
    for (const auto& w : windows_) windows.push_back(w.get());
  }
  for (FakeWindow* w : windows) w->fake_view().wake_held_calls();
  // The closures are dropped here, outside the locks: their captures may post or log.
}

namespace {

std::string exit_text(std::optional<int> code) {
  return code ? std::to_string(*code) : std::string("system");
}

}  // namespace

// Logs the request and the exit as two entries, then finishes the run. A system request, which has
// no code, gives "exit-requested(system)" and "exit(0)"; a request with code 5 gives
// "exit-requested(5)" and "exit(5)". A code set earlier is kept.
void FakeApp::end_loop_impl(std::optional<int> code) {
  {
    std::lock_guard lock(m_);
    exit_log_.push_back("exit-requested(" + exit_text(code) + ")");
    if (!exit_code_) exit_code_ = code.value_or(0);
    exit_log_.push_back("exit(" + std::to_string(code.value_or(0)) + ")");
  }
  // What a real run does once its loop has returned; its first step stops the loop.
  finish_run();
}

// Only logs: the loop stays up and exit_code_ stays as it was.
void FakeApp::exit_prevented_impl(std::optional<int> code, ExitSource) {
  std::lock_guard lock(m_);
  exit_log_.push_back("exit-requested(" + exit_text(code) + ")");
  exit_log_.push_back("exit-prevented(" + exit_text(code) + ")");
}

void FakeApp::exit_request_undelivered_impl(int code) {
  // The loop has stopped: the process is already ending.
  std::lock_guard lock(m_);
  exit_log_.push_back("exit-requested-after-end(" + std::to_string(code) + ")");
}

// The request is raised on the loop thread, directly or through a post. The post's answer is
// ignored, so after the loop has stopped a request from another thread simply vanishes.
void FakeApp::simulate_system_exit_request() {
  if (on_loop_thread()) {
    raise_exit_request(std::nullopt, ExitSource::System);
  } else {
    (void)post([this] { raise_exit_request(std::nullopt, ExitSource::System); });
  }
}

void FakeApp::simulate_second_instance(const std::vector<std::string>& args,
                                       const std::string& cwd) {
  report_second_instance(args, cwd);
}

// Hands out pointers without giving up ownership: the icons stay in trays_, and those already
// removed are left out.
std::vector<TrayIcon*> FakeApp::take_trays_impl() {
  std::vector<TrayIcon*> trays;
  std::lock_guard lock(m_);
  for (const auto& t : trays_)
    if (!t->removed()) trays.push_back(t.get());
  return trays;
}

void FakeApp::release_platform_impl() {
  std::lock_guard lock(m_);
  exit_log_.push_back("cleanup");
}

Status FakeApp::spawn_impl(const std::string& program, const std::vector<std::string>& args) {
  std::lock_guard lock(m_);
  // Recorded before the preset result is returned, so spawned() also lists attempts that were made
  // to fail.
  spawned_.push_back({program, args});
  return spawn_result_;
}

Result<ProgramExit> FakeApp::run_program_impl(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const ProgramLimits& limits) {
  std::function<Result<ProgramExit>(const ProgramCall&)> fn;
  ProgramCall call{program, args, limits.bound, limits.capture_output};
  {
    std::lock_guard lock(m_);
    programs_run_.push_back(call);
    fn = run_program_;
  }
  if (fn) return fn(call);
  return ProgramExit{};
}

// Never returns to its caller, just as a real process end would not. The code and log are recorded
// and the loop stopped first, then the calling thread leaves in the way that suits it.
void FakeApp::end_process_impl(int code) {
  end_process(code, "exit_process(" + std::to_string(code) + ")");
  // The process is gone: no task wakes up again (the destructor joins them).
  tasks_.stop();
  // ProcessExit unwinds to the nearest guarded(), as when drain or run_pending runs the closure. A
  // task thread gets TaskAbort instead, and a thread that is neither has nobody to catch a throw,
  // so it is parked.
  if (on_loop_thread() || guard_depth > 0) throw ProcessExit{code};
  if (tasks_.on_task_thread()) throw TaskAbort{};
  park_forever();
}

Status FakeApp::emit_impl(const std::string& event, const std::string& payload_json) {
  std::lock_guard lock(m_);
  // Recorded before the failure check, so emitted() includes events whose sending was made to
  // fail.
  emitted_.push_back({event, payload_json});
  if (fail_emit_) return err(*fail_emit_);
  return {};
}

Status FakeApp::carry_to_loop_impl(std::function<void()> fn) {
  // On the loop thread the closure runs at once: posting and waiting would block the very thread
  // that has to run the queue.
  if (on_loop_thread()) {
    if (loop_stopped()) return loop_stopped_error();
    fn();
    return {};
  }
  // Queued like any posted closure: it runs when the loop thread next runs posted work, and
  // the caller waits for it as a real backend's caller does.
  return post_and_wait(*this, [fn = std::move(fn)] {
    // Lives exactly as long as the closure runs, which is what running_carried_call reports. Calls
    // made directly on the loop thread take the branch above and are not marked.
    const CarriedCall carried;
    fn();
  });
}

bool FakeApp::running_carried_call() const {
  return carried_depth > 0 && on_loop_thread();
}

Result<Window*> FakeApp::create_window_impl(WindowSpec spec) {
  std::lock_guard lock(m_);
  // A forced failure leaves no window behind, unlike emit_impl and notify_impl, which record the
  // attempt first.
  if (fail_window_) return err(*fail_window_);
  windows_.push_back(std::make_unique<FakeWindow>(*this, spec));
  // The application owns the window; the caller gets a plain pointer to it.
  return static_cast<Window*>(windows_.back().get());
}

FakeWindow* FakeApp::fake_window(const std::string& label) {
  std::lock_guard lock(m_);
  return live_window(windows_, label);
}

Window* FakeApp::window_impl(const std::string& label) {
  // No lock here, since fake_window takes m_ itself.
  return fake_window(label);
}

std::vector<Window*> FakeApp::windows_impl() {
  std::lock_guard lock(m_);
  return live_windows(windows_);
}

Result<TrayIcon*> FakeApp::create_tray_impl(TraySpec spec) {
  std::lock_guard lock(m_);
  if (fail_tray_) return err(*fail_tray_);
  trays_.push_back(std::make_unique<FakeTrayIcon>(*this, std::move(spec)));
  return static_cast<TrayIcon*>(trays_.back().get());
}

// Removed icons stay in trays_ but are skipped here, so their id counts as free and create_tray
// accepts it again.
FakeTrayIcon* FakeApp::fake_tray(const std::string& id) {
  std::lock_guard lock(m_);
  for (const auto& t : trays_) {
    if (!t->removed() && t->id() == id) return t.get();
  }
  return nullptr;
}

TrayIcon* FakeApp::tray_impl(const std::string& id) {
  return fake_tray(id);
}

Status FakeApp::notify_impl(NotificationSpec spec) {
  std::lock_guard lock(m_);
  // The notification and its handler are pushed together, failed or not, so one index finds both;
  // invoke_notification_action relies on the two lists staying in step.
  notifications_.push_back({spec.title, spec.body, spec.actions});
  notification_handlers_.push_back(std::move(spec.on_action));
  if (fail_notify_) return err(*fail_notify_);
  return {};
}

bool FakeApp::notification_actions_supported_impl() {
  std::lock_guard lock(m_);
  return notification_actions_;
}

void FakeApp::set_notification_actions_supported(bool on) {
  std::lock_guard lock(m_);
  notification_actions_ = on;
}

// Plays the user's click on a button. False means there is no such notification or it has no
// action with that id; true means the action exists, even if no handler was given and nothing ran.
bool FakeApp::invoke_notification_action(std::size_t index, const std::string& action_id) {
  std::function<void(const std::string&)> handler;
  {
    std::lock_guard lock(m_);
    if (index >= notifications_.size()) return false;
    const auto& actions = notifications_[index].actions;
    if (std::none_of(actions.begin(), actions.end(),
                     [&](const NotificationAction& a) { return a.id == action_id; }))
      return false;
    // Copied so that it can run after m_ is released: a handler that calls back into the
    // application would otherwise meet the lock already held.
    handler = notification_handlers_[index];
  }
  if (handler) handler(action_id);
  return true;
}

void FakeApp::message_box_impl(const std::string& title, const std::string& text) {
  std::lock_guard lock(m_);
  // Message boxes reuse the Notification record, with an empty action list.
  message_boxes_.push_back({title, text, {}});
}

Status FakeApp::open_url_impl(const std::string& url) {
  std::lock_guard lock(m_);
  opened_.push_back(url);
  return {};
}

Status FakeApp::open_file_impl(const std::string& path) {
  std::lock_guard lock(m_);
  opened_files_.push_back(path);
  return {};
}

Status FakeApp::show_in_folder_impl(const std::string& path) {
  std::lock_guard lock(m_);
  shown_in_folder_.push_back(path);
  return {};
}

Status FakeApp::set_launcher_progress_impl(std::optional<double> fraction) {
  std::lock_guard lock(m_);
  // An absent fraction is recorded as its own entry, so the list shows the full sequence of calls.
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

Result<std::string> FakeApp::app_data_dir_impl() {
  std::lock_guard lock(m_);
  return app_data_dir_;
}
Result<std::string> FakeApp::downloads_dir_impl() {
  std::lock_guard lock(m_);
  return downloads_dir_;
}
std::string FakeApp::temp_dir_impl() {
  std::lock_guard lock(m_);
  return temp_dir_;
}

void FakeApp::add_plugin(Plugin p) {
  add_plugin_to_front(std::move(p));
}
void FakeApp::add_page_load_hook(PageLoadHookFn fn) {
  add_page_load_hook_to_front(std::move(fn));
}
void FakeApp::add_window_event_handler(WindowEventFn fn) {
  add_window_event_handler_to_front(std::move(fn));
}
void FakeApp::set_run_event_handler(RunEventFn fn) {
  set_front_run_event_handler(std::move(fn));
}

int FakeApp::run(RunEventFn on_run_event) {
  // Set before report_run_ready, so that the handler is in place for the first report.
  set_front_run_event_handler(std::move(on_run_event));
  // A process end inside the callback ends the run as it would the process.
  guarded([this] { report_run_ready(); });
  // Like the real loop: runs until the application exits, however long that takes.
  while (!loop_stopped()) {
    // The day-long bound is no limit on the run: when it passes, the outer loop starts another
    // wait.
    pump_until([this] { return loop_stopped(); }, std::chrono::hours(24));
  }
  // Zero when the loop was stopped without any exit code being recorded.
  return exit_code().value_or(0);
}

std::optional<int> FakeApp::exit_code() const {
  std::lock_guard lock(m_);
  return exit_code_;
}
std::vector<std::string> FakeApp::exit_log() const {
  std::lock_guard lock(m_);
  return exit_log_;
}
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
void FakeApp::set_downloads_dir(Result<std::string> dir) {
  std::lock_guard lock(m_);
  downloads_dir_ = std::move(dir);
}
void FakeApp::set_temp_dir(std::string dir) {
  std::lock_guard lock(m_);
  temp_dir_ = std::move(dir);
}
// The text given becomes the error of later window creations, until a call with nothing lets them
// succeed again. The three setters that follow work the same way for trays, notifications and
// events.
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
// An empty function brings back the default answer of run_program_impl.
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
std::vector<EmittedEvent> FakeApp::emitted() const {
  std::lock_guard lock(m_);
  return emitted_;
}
// Keeps the order of emission and matches the event name exactly.
std::vector<EmittedEvent> FakeApp::emitted(const std::string& event) const {
  std::lock_guard lock(m_);
  std::vector<EmittedEvent> out;
  for (const auto& e : emitted_) {
    if (e.event == event) out.push_back(e);
  }
  return out;
}

}  // namespace shell::fake
