// The part of an application builder that every backend shares: what was registered, and in
// which order it is handed over and run. A backend only supplies small hooks (make its
// application, guard the setup steps, turn its loop); the policy lives here, once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace shell {

class BuilderCore : public Builder {
 public:
  // Registrations are kept in the order they were made: plug-ins, page-load hooks and
  // window-event handlers are handed to the application in that order, and every setup
  // function is kept (none replaces another).
  Builder& plugin(Plugin p) final;
  Builder& on_page_load(PageLoadHookFn fn) final;
  Builder& setup(SetupFn fn) final;
  Builder& on_window_event(WindowEventFn fn) final;

  // Makes the application once, on the calling thread (its event-loop thread), then runs the
  // setup functions there in registration order. The first error (from making the application
  // or from a setup function) ends the build and is answered; later setup functions do not run.
  Result<App*> build(BuildConfig config) final;
  // Runs the event loop of the built application until it exits; answers the exit code.
  // Without a successful build there is nothing to run: kNotBuiltStatus.
  int run(RunEventFn on_run_event) final;

  static constexpr int kNotBuiltStatus = 101;

  // --- what was registered
  const std::vector<Plugin>& plugins() const { return plugins_; }
  std::vector<std::string> plugin_names() const;
  const std::vector<PageLoadHookFn>& page_load_hooks() const { return page_load_hooks_; }
  const std::vector<WindowEventFn>& window_event_handlers() const { return window_handlers_; }
  std::size_t setup_count() const { return setups_.size(); }

 protected:
  // Makes the backend's application from the registrations above and readies it for setup.
  // Called at most once.
  virtual Result<App*> make_app(BuildConfig config) = 0;
  // Runs `steps` (every setup function, in order) for the backend; a backend whose setup may
  // end in an unusual way turns that into an error here.
  virtual Status guard_setup(App& app, const std::function<Status()>& steps);
  // Turns the event loop of the application made by make_app until it exits.
  virtual int run_app(RunEventFn on_run_event) = 0;

 private:
  std::vector<Plugin> plugins_;
  std::vector<PageLoadHookFn> page_load_hooks_;
  std::vector<WindowEventFn> window_handlers_;
  std::vector<SetupFn> setups_;
  bool made_ = false;
  App* built_ = nullptr;  // set once every setup function succeeded
};

}  // namespace shell
