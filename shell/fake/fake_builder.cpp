// The in-memory backend: the builder.
#include "shell/fake/fake_shell.h"

namespace shell::fake {

// ---------------------------------------------------------------- builder

Result<App*> FakeBuilder::make_app(BuildConfig config) {
  // The builder keeps ownership and the caller gets a bare pointer, so the app lives only as long
  // as this builder or until another make_app.
  app_ = std::make_unique<FakeApp>(std::move(config));
  for (const auto& p : plugins()) app_->add_plugin(p);
  for (const auto& h : page_load_hooks()) app_->add_page_load_hook(h);
  for (const auto& h : window_event_handlers()) app_->add_window_event_handler(h);
  if (before_setup_) before_setup_(*app_);
  return static_cast<App*>(app_.get());
}

Status FakeBuilder::guard_setup(App&, const std::function<Status()>& steps) {
  Status result;
  // A throw skips the assignment to result, so the code decides: exit_process(3) in a step yields
  // "status 3".
  if (auto ended = guarded([&] { result = steps(); }))
    return err("the process ended during setup with status " + std::to_string(*ended));
  return result;
}

// Needs make_app first, since app_ is null until then.
int FakeBuilder::run_app(RunEventFn on_run_event) {
  return app_->run(std::move(on_run_event));
}

}  // namespace shell::fake
