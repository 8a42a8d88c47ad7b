// The desktop builder: how pages are drawn, chosen before any thread starts, the exit signals
// installed, and the application made and run through the shared builder policy.

#include <cstdlib>
#include <filesystem>

#include "shell/gtk/internal.h"
#include "shell/seam/builder_core.h"

namespace shell::gtk {

// ---------------------------------------------------------------- builder

namespace {

// Without a GPU render node (a virtual machine, a remote or virtual display) the engine's OpenGL
// drawing runs on a software rasteriser; its own CPU drawing is then cheaper. The engine's
// processes inherit the variable.
void choose_page_rendering() {
  std::error_code ec;
  bool has_render_node = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().starts_with("renderD")) has_render_node = true;
  }
  if (prefer_cpu_rendering(has_render_node, std::getenv(kCpuRenderingVariable))) {
    ::setenv(kCpuRenderingVariable, "1", 0);
  }
}

class PlatformBuilder final : public BuilderCore {
 public:
  PlatformBuilder(int argc, char** argv) {
    choose_page_rendering();  // first: before any thread could read the environment
    if (argc > 0 && argv && argv[0]) program_ = argv[0];
    for (int i = 1; i < argc && argv; ++i)
      if (argv[i]) args_.emplace_back(argv[i]);
    install_exit_signals();
  }
  ~PlatformBuilder() override = default;

 protected:
  Result<App*> make_app(BuildConfig config) override {
    app_ = std::make_unique<GtkShellApp>(args_, program_, plugins(), page_load_hooks(),
                                         window_event_handlers(), std::move(config));
    if (Status s = app_->start(); !s) return error_of(s);
    return static_cast<App*>(app_.get());
  }
  int run_app(RunEventFn on_run_event) override { return app_->run(std::move(on_run_event)); }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::unique_ptr<GtkShellApp> app_;
};

}  // namespace
}  // namespace shell::gtk

namespace shell {

std::unique_ptr<Builder> make_platform_builder(int argc, char** argv) {
  return std::make_unique<gtk::PlatformBuilder>(argc, argv);
}

}  // namespace shell
