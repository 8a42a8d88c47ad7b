// The front of every backend's application: the loop, events, exits, programs, lookups and the
// desktop calls apply their policy here once, before the backend's hook makes the platform
// calls (see App in shell.h). The window-event dispatch and the last-window rule live here too.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <utility>

#include "base/log.h"
#include "base/platform.h"
#include "shell/seam/backend_rules.h"
#include "shell/seam/seam.h"

namespace shell {

// ---------------------------------------------------------------- waits for the loop

bool SeamAccess::watch(App& app, const std::shared_ptr<LoopWaitBase>& wait) {
  std::lock_guard lock(app.waits_mutex_);
  if (app.loop_ended_) return false;
  std::erase_if(app.waits_, [](const std::weak_ptr<LoopWaitBase>& w) { return w.expired(); });
  app.waits_.push_back(wait);
  return true;
}

void App::loop_ended() {
  std::vector<std::weak_ptr<LoopWaitBase>> waits;
  {
    std::lock_guard lock(waits_mutex_);
    loop_ended_ = true;
    waits.swap(waits_);
  }
  for (auto& w : waits)
    if (auto s = w.lock()) s->fail(loop_stopped_error());
}

Status post_and_wait(App& app, std::function<void()> fn) {
  auto wait = std::make_shared<LoopWait<void>>();
  if (!SeamAccess::watch(app, wait)) return loop_stopped_error();
  if (!SeamAccess::post(app, [wait, fn = std::move(fn)] {
        fn();
        wait->set(Status{});
      }))
    return loop_stopped_error();
  auto answer = wait->wait(kLoopWaitBound);
  if (!answer) return err(kLoopWaitTimedOut);
  return std::move(*answer);
}

// ---------------------------------------------------------------- event loop

bool App::post(std::function<void()> fn) {
  return post_impl(std::move(fn), std::nullopt);
}

bool App::post_delayed(std::function<void()> fn, std::chrono::milliseconds delay) {
  return post_impl(std::move(fn), std::max(delay, std::chrono::milliseconds(0)));
}

// ---------------------------------------------------------------- exits

bool App::advance_exit(ExitStage to, ExitStage* from) {
  ExitStage now = exit_stage_.load();
  while (now < to) {
    if (exit_stage_.compare_exchange_weak(now, to)) {
      if (from) *from = now;
      return true;
    }
  }
  return false;
}

void App::request_exit(int code) {
  // Posted even on the loop thread: the caller's own work there finishes before the run-event
  // callback is asked.
  if (post([this, code] { raise_exit_request(code, ExitSource::Program); })) return;
  // No loop will deliver it. While the run ends (the Exit run event, the clean-up) the run ends
  // the process itself once that is done: cutting it short here would drop what it writes.
  if (exit_stage() == ExitStage::RunEnding) return;
  exit_request_undelivered_impl(code);
}

void App::raise_exit_request(std::optional<int> code, ExitSource source) {
  // An exit already under way is not asked about again.
  if (exit_under_way()) return;
  if (!shell::offer_exit_request(*this, run_event_handler_, code)) {
    exit_prevented_impl(code, source);
    return;
  }
  // Lost only to a clean-up that began on another thread meanwhile: that one ends the process.
  if (!advance_exit(ExitStage::Exiting)) return;
  end_loop_impl(code);
}

void App::cleanup_before_exit() {
  (void)advance_exit(ExitStage::CleaningUp);
  clean_up(false);
}

void App::clean_up(bool loop_part_won) {
  auto loop_part = [this, loop_part_won] {
    if (!loop_part_won && !advance_exit(ExitStage::CleanedUp)) return;
    // The status-area items go first, then the windows: closing the web views lets the engine
    // write out its stores (local storage, cookies).
    for (TrayIcon* t : take_trays_impl()) SeamAccess::remove_tray(*t);
    for (Window* w : windows()) (void)w->destroy();
    release_platform_impl();
  };
  if (on_loop_thread()) {
    loop_part();
  } else {
    // From another thread: only while the loop runs can the platform's objects be touched.
    (void)carry_to_loop_impl(loop_part);
  }
  TaskRunner& runner = tasks();
  runner.stop();
  // On the loop thread nothing serves the loop while it waits for the tasks: workers waiting
  // for it are answered at once rather than at their bound.
  if (on_loop_thread()) stop_loop_services_impl();
  if (!runner.join(kTaskJoinBound))
    log_line("[shell] " + std::to_string(runner.running()) + " task(s) still running at exit");
}

void App::exit_process(int code) {
  // What was written so far leaves before a clean-up that may take its bound.
  std::fflush(nullptr);
  cleanup_before_exit();
  end_process_impl(code);
  // Never reached (the hook does not return); the compiler cannot see through the virtual call.
  std::_Exit(code);
}

void App::report_run_ready() {
  if (!run_event_handler_) return;
  RunEvent ev;
  ev.kind = RunEvent::Kind::Ready;
  run_event_handler_(*this, ev);
}

void App::finish_run() {
  ExitStage from = ExitStage::Running;
  if (!advance_exit(ExitStage::RunEnding, &from)) return;
  stop_loop_services_impl();
  if (run_event_handler_) {
    RunEvent ev;
    ev.kind = RunEvent::Kind::Exit;
    run_event_handler_(*this, ev);
  }
  // The clean-up before exit. Its part on the loop is the run's own unless a clean-up that
  // began before the run's end got that far: from RunEnding no other caller can take it.
  clean_up(from < ExitStage::CleanedUp);
  (void)advance_exit(ExitStage::RunEnded);
}

void App::end_if_tasks_remain(int code) {
  if (tasks().running() == 0) return;
  end_process_impl(code);
}

// ---------------------------------------------------------------- plug-ins

const Plugin* App::plugin(const std::string& name) const {
  auto it = std::find_if(plugins_.begin(), plugins_.end(),
                         [&](const Plugin& p) { return p.name == name; });
  return it == plugins_.end() ? nullptr : &*it;
}

void App::report_second_instance(const std::vector<std::string>& args, const std::string& cwd) {
  log_line("[shell] launched again, with " + std::to_string(args.size()) + " argument(s)");
  if (const Plugin* p = plugin("single-instance"); p && p->on_second_instance)
    p->on_second_instance(*this, args, cwd);
}

// ---------------------------------------------------------------- windows and their events

void App::add_window_event_handler_to_front(WindowEventFn fn) {
  window_event_handlers_.push_back(std::move(fn));
}

WebView* App::web_view(const std::string& label) {
  Window* w = window(label);
  return w ? w->web_view() : nullptr;
}

void App::dispatch_window_event(Window& w, WindowEvent& ev) {
  for (const auto& handler : window_event_handlers_)
    if (handler) handler(*this, w, ev);
  if (ev.kind != WindowEvent::Kind::Destroyed) return;
  // With every window gone nothing is left to show: like closing the last window elsewhere,
  // this asks to exit (the run-event callback may still keep the program). Posted, so the
  // window's own callbacks finish first.
  if (last_window_asks_exit(windows().size(), exit_under_way()))
    (void)post([this] { raise_exit_request(std::nullopt, ExitSource::System); });
}

// ---------------------------------------------------------------- programs

Status App::spawn(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return err("spawn: no program given");
  return spawn_impl(program, args);
}

Result<ProgramExit> App::run_program(const std::string& program,
                                     const std::vector<std::string>& args,
                                     const ProgramLimits& limits) {
  // The search path never chooses what runs: absolute on the system it runs on ("C:\..." on
  // Windows).
  if (program.empty() || !path_from_utf8(program).is_absolute())
    return err(program + ": not an absolute program path");
  return run_program_impl(program, args, limits);
}

// ---------------------------------------------------------------- application events

Status App::emit(const std::string& event, const Json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const std::exception& e) {
    return err(std::string("payload: ") + e.what());
  }
  if (Status s = emit_impl(event, text); !s) return s;
  std::vector<std::function<void(const std::string&)>> handlers;
  {
    std::lock_guard lock(listeners_mutex_);
    for (const auto& [id, entry] : listeners_)
      if (entry.first == event) handlers.push_back(entry.second);
  }
  // Outside the lock: a listener may listen or unlisten.
  for (const auto& h : handlers) h(text);
  return {};
}

ListenerId App::listen(const std::string& event, std::function<void(const std::string&)> handler) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(event, std::move(handler)));
  return id;
}

void App::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  listeners_.erase(id);
}

// ---------------------------------------------------------------- desktop

void App::message_box(const std::string& title, const std::string& text) {
  // Once the loop has stopped no box is shown, from any thread: nothing would draw it or take
  // it away again.
  {
    std::lock_guard lock(waits_mutex_);
    if (loop_ended_) return;
  }
  // Never modal and never waited for: the caller goes on at once.
  if (on_loop_thread()) return message_box_impl(title, text);
  (void)post([this, title, text] { message_box_impl(title, text); });
}

Status App::open_url(const std::string& url) {
  if (Status s = opener_admits(has_plugin("opener"), url); !s) return s;
  return open_url_impl(url);
}

Status App::open_file(const std::string& path) {
  if (Status s = saved_file_admits(has_plugin("opener"), path); !s) return s;
  return open_file_impl(path);
}

Status App::show_in_folder(const std::string& path) {
  if (Status s = saved_file_admits(has_plugin("opener"), path); !s) return s;
  return show_in_folder_impl(path);
}

Status App::set_launcher_progress(std::optional<double> fraction) {
  if (fraction && std::isnan(*fraction)) return err("launcher progress: not a number");
  if (fraction) fraction = std::clamp(*fraction, 0.0, 1.0);
  return set_launcher_progress_impl(fraction);
}

// ---------------------------------------------------------------- windows, trays, notifications

Result<Window*> App::create_window(WindowSpec spec) {
  return on_loop<Window*>(*this, [this, spec = std::move(spec)]() -> Result<Window*> {
    if (spec.label.empty()) return err("a window needs a label");
    if (window(spec.label)) return err("a window labelled \"" + spec.label + "\" already exists");
    return create_window_impl(spec);
  });
}

Result<TrayIcon*> App::create_tray(TraySpec spec) {
  if (Status s = check_rgba(spec.icon); !s) return err("tray icon: " + s.error());
  return on_loop<TrayIcon*>(*this, [this, spec = std::move(spec)]() -> Result<TrayIcon*> {
    if (tray(spec.id)) return err("a tray icon \"" + spec.id + "\" already exists");
    return create_tray_impl(spec);
  });
}

Status App::notify(NotificationSpec spec) {
  if (!has_plugin("notification")) return err("the notification plug-in is not registered");
  return on_loop<void>(*this, [this, spec = std::move(spec)]() -> Status {
    NotificationSpec shown = spec;
    // A service without action buttons shows the text alone; the handler then never runs.
    if (!shown.actions.empty() && !notification_actions_supported_impl()) {
      shown.actions.clear();
      shown.on_action = nullptr;
    }
    return notify_impl(std::move(shown));
  });
}

bool App::notification_actions_supported() {
  if (!has_plugin("notification")) return false;
  auto supported = on_loop<bool>(
      *this, [this]() -> Result<bool> { return notification_actions_supported_impl(); });
  return supported.ok() && *supported;
}

}  // namespace shell
