// The front of every backend's application: the loop, events, exits, programs, lookups and the
// desktop calls apply their policy here once, before the backend's hook makes the platform
// calls (see App in shell.h). The window-event dispatch and the last-window rule live here too.
#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "shell/backend_rules.h"
#include "shell/platform.h"
#include "shell/seam.h"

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
    if (auto s = w.lock()) s->fail(kLoopStopped);
}

Status post_and_wait(App& app, std::function<void()> fn) {
  auto wait = std::make_shared<LoopWait<void>>();
  if (!SeamAccess::watch(app, wait)) return err(kLoopStopped);
  if (!SeamAccess::post(app, [wait, fn = std::move(fn)] {
        fn();
        wait->set(Status{});
      }))
    return err(kLoopStopped);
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

void App::request_exit(int code) {
  request_exit_impl(code);
}

App::ExitOffer App::offer_exit_request(std::optional<int> code) {
  // An exit already under way is not asked about again.
  if (exit_under_way_.load()) return ExitOffer::UnderWay;
  if (!shell::offer_exit_request(*this, run_event_handler_, code)) return ExitOffer::Prevented;
  exit_under_way_ = true;
  return ExitOffer::GoesAhead;
}

void App::cleanup_before_exit() {
  cleanup_begun_ = true;
  cleanup_before_exit_impl();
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
    (void)post([this] { raise_exit_request_impl(std::nullopt); });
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

}  // namespace shell
