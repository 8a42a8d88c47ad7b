#include "shell/seam/builder_core.h"

#include <cstdio>

#include "base/log.h"

namespace shell {

Builder& BuilderCore::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}

Builder& BuilderCore::on_page_load(PageLoadHookFn fn) {
  page_load_hooks_.push_back(std::move(fn));
  return *this;
}

Builder& BuilderCore::setup(SetupFn fn) {
  setups_.push_back(std::move(fn));
  return *this;
}

Builder& BuilderCore::on_window_event(WindowEventFn fn) {
  window_handlers_.push_back(std::move(fn));
  return *this;
}

std::vector<std::string> BuilderCore::plugin_names() const {
  std::vector<std::string> out;
  out.reserve(plugins_.size());
  for (const auto& p : plugins_) out.push_back(p.name);
  return out;
}

Status BuilderCore::guard_setup(App&, const std::function<Status()>& steps) {
  return steps();
}

Result<App*> BuilderCore::build(BuildConfig config) {
  if (made_) return err("the application is already built");
  made_ = true;
  auto app = make_app(std::move(config));
  if (!app) return app;
  App& made = **app;
  Status setup = guard_setup(made, [&]() -> Status {
    for (const auto& step : setups_) {
      if (!step) continue;
      if (Status s = step(made); !s) return s;
    }
    return {};
  });
  if (!setup) return error_of(setup);
  built_ = &made;
  return built_;
}

int BuilderCore::run(RunEventFn on_run_event) {
  if (!built_) {
    log_line("[shell] the application was not built");
    return kNotBuiltStatus;
  }
  return run_app(std::move(on_run_event));
}

}  // namespace shell
