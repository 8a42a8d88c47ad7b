// The application: its run, its exit, its plug-ins and programs, and the builder that makes it
// (shell/app.cpp holds its front).
#pragma once

#include "shell/autostart.h"
#include "shell/notification.h"
#include "shell/tray.h"
#include "shell/window.h"

namespace shell {

struct ExitRequest {
  std::optional<int> code;  // absent: raised by the system (signal, session end)
  void prevent_exit() { prevented = true; }
  bool prevented = false;
};

// How far the application's exit has gone. The stages follow one another in this order and
// each holds the ones before it: the state only moves forward, and each step is taken by one
// caller (see App::exit_stage). Not every exit passes every stage: an exit request that goes
// ahead leads to the run's end, which cleans up itself; a clean-up asked for on its own (the
// process ending, an update's restart) may come before the run's end, or be the last stage.
enum class ExitStage {
  Running,     // nothing of an exit yet
  Quitting,    // the tray's Quit began (its before-quit hook, then its exit request)
  Exiting,     // an exit request went ahead: the loop ends
  CleaningUp,  // the clean-up before exit began
  CleanedUp,   // the clean-up's part on the event loop is done
  RunEnding,   // the run's end: the loop's services stopped, the Exit run event, the clean-up
  RunEnded,    // the run's end is done
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  ExitRequest* exit_request = nullptr;  // ExitRequested only
};

// A plug-in the builder registers; the backend acts on the ones it knows by name.
struct Plugin {
  std::string name;  // "opener", "single-instance", "autostart", "updater", "notification"
  // single-instance: called on the event-loop thread of the first instance when the program is
  // launched again, with that launch's arguments (without the program path) and working folder
  // (the second process has already been told to end).
  std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>
      on_second_instance;
  std::vector<std::string> autostart_args;  // autostart: extra launch arguments (none here)
};

using ListenerId = std::uint64_t;

// A run_program bound that never passes: only the program's exit or a stop request ends the
// wait (for a program this process cannot end, such as one running with administrator rights).
inline constexpr std::chrono::milliseconds kUnboundedWait = std::chrono::milliseconds::max();

// How App::run_program waits.
struct ProgramLimits {
  std::chrono::milliseconds bound{std::chrono::minutes(10)};
  std::stop_token stop;
  bool capture_output = false;
};
inline constexpr std::size_t kMaxProgramOutput = 64 * 1024;

struct ProgramExit {
  int status = 0;
  std::string output;  // standard output, when captured
};
// The application event the backend emits (payload true) when the system's network monitor
// reports, after a change, that the network can be reached.
inline constexpr char kNetworkAvailableEvent[] = "network:available";

using SetupFn = std::function<Status(App&)>;
using PageLoadHookFn = std::function<void(App&, WebView&, const std::string& url, PageLoadEvent)>;
using WindowEventFn = std::function<void(App&, Window&, WindowEvent&)>;
using RunEventFn = std::function<void(App&, RunEvent&)>;

// What the application's public calls do once, for every backend (shell/app.cpp): the hop to
// the event loop, the refusals once it has stopped, the listener registry, the window-event
// dispatch, the exit-request and last-window rules, the program and opener admissions and the
// progress clamp. Only then does a private *_impl hook run, with platform calls alone.
class App {
 public:
  virtual ~App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // --- configuration and arguments
  virtual const BuildConfig& config() const = 0;
  virtual const std::vector<std::string>& args() const = 0;  // without the program path
  // Whether the builder registered a plug-in of that name; the plug-in itself, or nothing. Any
  // thread (the list is fixed before the application runs).
  bool has_plugin(const std::string& name) const { return plugin(name) != nullptr; }
  const Plugin* plugin(const std::string& name) const;

  // --- event loop
  // Queues `fn` to run on the event-loop thread (never at once). Returns false when the loop
  // has stopped (the closure will never run).
  bool post(std::function<void()> fn);
  // Queues `fn` to run on the event-loop thread once `delay` has passed on the application's
  // clock (a negative delay counts as none). Returns false when the loop has stopped.
  bool post_delayed(std::function<void()> fn, std::chrono::milliseconds delay);
  bool on_loop_thread() const { return on_loop_thread_impl(); }
  // The application's background tasks (see the threading contract above).
  virtual TaskRunner& tasks() = 0;
  // Requests an exit with a code. Any thread: always delivered on the event loop after the
  // caller's work there has finished, where the run-event callback sees it and may prevent it.
  // If the request cannot be delivered (the loop no longer runs), runs the clean-up and ends the
  // process with `code`, except while the run finishes (its end ends the process then).
  // Destroying the last window raises an exit request too, without a code (like one from the
  // system), unless an exit is already under way or the clean-up before exit has begun.
  void request_exit(int code);
  // The shell's clean-up before the process ends, once: tray icons removed, windows destroyed
  // (the engine writes out its stores), what the platform holds for the process given up (the
  // single-instance claim), then the tasks stopped and joined for at most kTaskJoinBound (a task
  // calling this does not wait for itself). Any thread.
  void cleanup_before_exit();
  // How far the exit has gone. Any thread.
  ExitStage exit_stage() const { return exit_stage_.load(); }
  // The tray's Quit takes the first step of an exit: true for the one caller that moves it from
  // Running to Quitting; a second Quit while one runs, or a Quit once the exit has gone further,
  // answers false and should change nothing. Any thread.
  bool begin_quit() { return advance_exit(ExitStage::Quitting); }
  // Starts a program (not through a shell) and does not wait. Fails when it cannot be started
  // (an empty name is refused).
  Status spawn(const std::string& program, const std::vector<std::string>& args);
  // Runs a program (an absolute path: the search path never chooses it; anything else is
  // refused: "<program>: not an absolute program path") and waits for its exit status, at most
  // `limits.bound` (kUnboundedWait: no bound) and only until `limits.stop` is requested; then
  // the program is asked to end (SIGTERM), reaped later, and the wait fails with "<program> did
  // not finish within N s" or "<program>: the wait was stopped". With `limits.capture_output`
  // its standard output is answered too (at most kMaxProgramOutput bytes; the rest is dropped).
  Result<ProgramExit> run_program(const std::string& program, const std::vector<std::string>& args,
                                  const ProgramLimits& limits);
  // Runs the clean-up before exit and ends the process with `code` at once. Any thread.
  [[noreturn]] void exit_process(int code);
  virtual Clock& clock() = 0;

  // --- state registry (one value per type)
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_.insert_or_assign(std::type_index(typeid(T)), std::shared_ptr<void>(std::move(value)));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(state_mutex_);
    auto it = state_.find(std::type_index(typeid(T)));
    if (it == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // --- application events: payloads are JSON; listeners receive the payload's JSON text, on
  // the emitting thread, in the order they were added. Any thread.
  Status emit(const std::string& event, const Json& payload);
  ListenerId listen(const std::string& event,
                    std::function<void(const std::string& payload_json)> handler);
  void unlisten(ListenerId id);

  // --- windows
  // Creates a window (hidden unless its WindowSpec says visible) with its web view. Any thread (the
  // work is carried to the event loop). Refused for an empty label and for the label of a
  // window that still exists ("a window labelled \"<label>\" already exists").
  Result<Window*> create_window(WindowSpec spec);
  // The live window (or its web view) of that label; nothing once it is destroyed. Any thread.
  Window* window(const std::string& label) { return window_impl(label); }
  std::vector<Window*> windows() { return windows_impl(); }
  WebView* web_view(const std::string& label);

  // --- tray
  // Creates a status-area icon. Any thread (carried to the event loop). Refused for an icon
  // whose size and pixels disagree ("tray icon: ...") and for the id of an icon that exists
  // ("a tray icon \"<id>\" already exists").
  Result<TrayIcon*> create_tray(TraySpec spec);
  // The icon of that id until the clean-up before exit takes it away. Any thread.
  TrayIcon* tray(const std::string& id) { return tray_impl(id); }

  // --- desktop
  // A desktop notification (notification plug-in; without it: "the notification plug-in is
  // not registered"). Any thread (carried to the event loop). Where the service shows no
  // actions the notification is shown without them and on_action never runs.
  Status notify(NotificationSpec spec);
  Status notify(const std::string& title, const std::string& body) {
    return notify(NotificationSpec{title, body, {}, {}});
  }
  // Whether the notification service shows action buttons (answered once it has been asked).
  // False without the notification plug-in, and once the loop has stopped.
  bool notification_actions_supported();
  // An information box with one OK button and no owner, never modal: shown at once on the
  // event-loop thread, posted there from another (nothing is shown once the loop has stopped).
  // Never blocks the caller.
  void message_box(const std::string& title, const std::string& text);
  // Opens an address with the system's default handler (opener plug-in; http, https, mailto,
  // tel: shell::opener_admits). Any thread.
  Status open_url(const std::string& url);
  // Opens a file the program saved itself with the desktop's default application for its type
  // (opener plug-in). Only an absolute path to an existing regular file, not a link
  // (shell::saved_file_admits); never an address. Any thread; does not wait for the program.
  Status open_file(const std::string& path);
  // Shows such a file selected in the file manager (its ShowItems interface), else opens the
  // folder holding it. Same admission as open_file. Any thread; does not wait for the manager.
  Status show_in_folder(const std::string& path);
  // Progress on the application's icon in docks and task managers (the launcher-entry
  // signal): a share, clamped to 0..1 (not a number is refused), or nothing to take the
  // progress away. Any thread; each call sends a signal, so callers keep them few.
  Status set_launcher_progress(std::optional<double> fraction);
  virtual Autostart& autostart() = 0;
  // Per-user data folder of the identifier (created, for the user alone).
  Result<std::string> app_data_dir() { return app_data_dir_impl(); }
  Result<std::string> downloads_dir() { return downloads_dir_impl(); }  // if the desktop names one
  std::string temp_dir() { return temp_dir_impl(); }

 protected:
  App() = default;

  // The window-event handlers the builder registered, in order; the fronts hand every window
  // event to them (Window::report_event).
  void add_window_event_handler_to_front(WindowEventFn fn);
  const std::vector<WindowEventFn>& front_window_event_handlers() const {
    return window_event_handlers_;
  }
  // The run-event callback of the run, which exit requests are offered to.
  void set_front_run_event_handler(RunEventFn fn) { run_event_handler_ = std::move(fn); }
  // The plug-ins the builder registered, in order; has_plugin and plugin look in them. Before
  // the application runs.
  void add_plugin_to_front(Plugin p) { plugins_.push_back(std::move(p)); }
  // The program was launched again (the single-instance channel handed that launch's arguments,
  // without the program path, and working folder over): logged, then the single-instance
  // plug-in's on_second_instance. Event-loop thread.
  void report_second_instance(const std::vector<std::string>& args, const std::string& cwd);
  // The page-load hooks the builder registered, in order; every web view's front hands each
  // page load to them after the view's own hook (WebView::report_page_load). Before the first
  // window is made.
  void add_page_load_hook_to_front(PageLoadHookFn fn) { page_load_hooks_.push_back(std::move(fn)); }

  // Where an exit request comes from: the program (request_exit), the system (a signal, a
  // console closed, the last window gone) or the session's end, which asks before it ends us.
  enum class ExitSource { Program, System, Session };
  // The exit-request rule, on the event-loop thread: a request while an exit is under way
  // (exit_under_way) is not offered again; otherwise the run-event callback sees it and may
  // prevent it (exit_prevented_impl), and when it goes ahead (the exit moved to Exiting) the
  // backend ends its loop (end_loop_impl).
  void raise_exit_request(std::optional<int> code, ExitSource source);
  // Whether an exit went ahead, the clean-up before exit has begun or the run ends.
  bool exit_under_way() const { return exit_stage() >= ExitStage::Exiting; }

  // What a run does around its loop, for the backends' run: the Ready run event once the loop
  // is about to turn; once the loop has returned (or the session ends the process), the run's
  // end, once (from whatever stage the exit had reached): the loop's services stopped, the Exit
  // run event and the clean-up before exit (its part on the loop unless a clean-up begun before
  // has done it). Event-loop thread.
  void report_run_ready();
  void finish_run();
  // After finish_run: a task that outlived the clean-up's bound (stuck in a system call) must
  // never run on under an application main is about to destroy, so the process ends here.
  void end_if_tasks_remain(int code);

  // The backend's loop has stopped: from now on the fronts refuse what needs it, and every
  // worker still waiting in a front for the loop gets kLoopStopped at once. Any thread; the
  // backend calls it once its loop no longer runs posted work.
  void loop_ended();

 private:
  friend struct SeamAccess;
  friend class Window;
  friend class WebView;

  // The hop of every front: runs `fn` on the event-loop thread for a call made on another
  // thread and waits until it ran (at most kLoopWaitBound: then "timed out waiting for the
  // event loop"). Fails with kLoopStopped, without running `fn`, once the loop no longer runs.
  // `fn` may still run after a wait that timed out, so it holds what it needs by value.
  virtual Status carry_to_loop_impl(std::function<void()> fn) = 0;
  // Queues `fn` on the loop, at once or after `delay` (0 or more) on the application's clock;
  // false once the loop has stopped. Any thread.
  virtual bool post_impl(std::function<void()> fn,
                         std::optional<std::chrono::milliseconds> delay) = 0;
  virtual bool on_loop_thread_impl() const = 0;  // any thread
  // An exit request went ahead (event-loop thread): the loop ends, and the run answers the
  // request's code (0 for one without).
  virtual void end_loop_impl(std::optional<int> code) = 0;
  // The run-event callback prevented an exit request (event-loop thread). The session manager,
  // for one, is told to wait while the program finishes what it keeps.
  virtual void exit_prevented_impl(std::optional<int> /*code*/, ExitSource /*source*/) {}
  // An exit request that no loop will deliver: the process ends with `code`.
  virtual void exit_request_undelivered_impl(int code) { exit_process(code); }
  // The clean-up's platform part, on the event-loop thread, once: the tray icons still listed
  // are unlisted and answered (their objects stay, so a pointer held by a module never dangles)
  // for the front to take away; then, once the windows are gone, what the platform holds for the
  // process is given up (the single-instance claim, what the display still has queued).
  virtual std::vector<TrayIcon*> take_trays_impl() = 0;
  virtual void release_platform_impl() = 0;
  // The loop serves no one any more: posted work is dropped, the system's watches end, and
  // every worker waiting in a front is answered (loop_ended). Event-loop thread; idempotent.
  virtual void stop_loop_services_impl() = 0;
  // Ends the process with `code` at once, after the front's clean-up; what the standard streams
  // still hold is written first. Any thread.
  [[noreturn]] virtual void end_process_impl(int code) = 0;
  // Any thread, after the front's admission.
  virtual Status spawn_impl(const std::string& program, const std::vector<std::string>& args) = 0;
  // On the calling worker, for an absolute program path.
  virtual Result<ProgramExit> run_program_impl(const std::string& program,
                                               const std::vector<std::string>& args,
                                               const ProgramLimits& limits) = 0;
  // The backend's record of an emitted event (its payload as JSON text), before the front
  // hands it to the listeners; an error stops the delivery. Any thread.
  virtual Status emit_impl(const std::string& event, const std::string& payload_json) = 0;
  // Lookups, any thread: live windows only, icons not yet taken away.
  virtual Window* window_impl(const std::string& label) = 0;
  virtual std::vector<Window*> windows_impl() = 0;
  virtual TrayIcon* tray_impl(const std::string& id) = 0;
  // The backend's hooks behind the calls above, on the event-loop thread, after the policy.
  virtual Result<Window*> create_window_impl(WindowSpec spec) = 0;
  virtual Result<TrayIcon*> create_tray_impl(TraySpec spec) = 0;
  virtual Status notify_impl(NotificationSpec spec) = 0;  // actions only where shown
  virtual bool notification_actions_supported_impl() = 0;
  virtual void message_box_impl(const std::string& title,
                                const std::string& text) = 0;  // shows, returns
  // Any thread, after the front's admission.
  virtual Status open_url_impl(const std::string& url) = 0;
  virtual Status open_file_impl(const std::string& path) = 0;
  virtual Status show_in_folder_impl(const std::string& path) = 0;
  virtual Status set_launcher_progress_impl(std::optional<double> fraction) = 0;  // 0..1
  virtual Result<std::string> app_data_dir_impl() = 0;
  virtual Result<std::string> downloads_dir_impl() = 0;
  virtual std::string temp_dir_impl() = 0;

  // The one transition of the exit's state: moves it forward to `to` and answers true for the
  // one caller that took it there from an earlier stage (`from`, when given, then tells which);
  // false once the exit is at `to` or beyond. Any thread.
  bool advance_exit(ExitStage to, ExitStage* from = nullptr);
  // The clean-up's work: its part on the event loop (taken once: by the caller that moves the
  // exit to CleanedUp, or, with `loop_part_won`, by a caller that has already won it), then the
  // tasks stopped and joined within kTaskJoinBound.
  void clean_up(bool loop_part_won);
  // Dispatches a window event to the handlers; for Destroyed, then the last-window rule.
  void dispatch_window_event(Window& w, WindowEvent& ev);
  // Waits of workers in the fronts (shell/seam.h), answered with kLoopStopped when the loop
  // ends.
  std::mutex waits_mutex_;
  bool loop_ended_ = false;
  std::vector<std::weak_ptr<LoopWaitBase>> waits_;

  mutable std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;

  std::mutex listeners_mutex_;
  ListenerId next_listener_ = 1;
  std::map<ListenerId, std::pair<std::string, std::function<void(const std::string&)>>> listeners_;

  std::vector<Plugin> plugins_;
  std::vector<WindowEventFn> window_event_handlers_;
  std::vector<PageLoadHookFn> page_load_hooks_;
  RunEventFn run_event_handler_;
  // How far the exit has gone; moved by advance_exit alone.
  std::atomic<ExitStage> exit_stage_{ExitStage::Running};
};

// Assembles the application. Registration order is kept: plug-ins, page-load hooks and
// window-event handlers reach the application in that order, and every setup function is kept
// and run in registration order. Every backend shares this policy (shell/builder_core.h).
class Builder {
 public:
  virtual ~Builder() = default;
  virtual Builder& plugin(Plugin p) = 0;
  virtual Builder& on_page_load(PageLoadHookFn fn) = 0;
  virtual Builder& setup(SetupFn fn) = 0;
  virtual Builder& on_window_event(WindowEventFn fn) = 0;
  // Creates the application (once) and runs the setup functions on the event-loop thread, in
  // registration order. The first error (including one returned by a setup function) stops
  // the build and is answered as a value; later setup functions do not run.
  virtual Result<App*> build(BuildConfig config) = 0;
  // Runs the event loop until the application exits; answers the exit code.
  virtual int run(RunEventFn on_run_event) = 0;
};

// The desktop backend of this build (linked from shell/gtk in the application).
std::unique_ptr<Builder> make_platform_builder(int argc, char** argv);

// Hands a launch's arguments to the running instance of the application `identifier` over the
// single-instance channel, without ever becoming an instance itself: the running one's
// single-instance callback receives them. Answers false when no instance runs (then nothing
// has been started). Implemented by the desktop backend; needs no display.
Result<bool> pass_to_running_instance(const std::string& identifier,
                                      const std::vector<std::string>& args);

}  // namespace shell
