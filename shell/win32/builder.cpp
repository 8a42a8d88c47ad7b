// The Windows builder: the application made and run through the shared builder policy.
#include "shell/seam/builder_core.h"
#include "shell/win32/internal.h"

namespace shell::win32 {

namespace {

class PlatformBuilder final : public BuilderCore {
 public:
  PlatformBuilder(int argc, char** argv) {
    for (int i = 1; i < argc && argv; ++i)
      if (argv[i]) args_.emplace_back(argv[i]);
  }

 protected:
  Result<App*> make_app(BuildConfig config) override {
    app_ = std::make_unique<Win32App>(args_, plugins(), page_load_hooks(), window_event_handlers(),
                                      std::move(config));
    if (Status s = app_->start(); !s) return error_of(s);
    return static_cast<App*>(app_.get());
  }
  int run_app(RunEventFn on_run_event) override { return app_->run(std::move(on_run_event)); }

 private:
  std::vector<std::string> args_;
  std::unique_ptr<Win32App> app_;
};

}  // namespace
}  // namespace shell::win32

namespace shell {

// `argv` is UTF-8 (the program's entry converts the wide command line).
std::unique_ptr<Builder> make_platform_builder(int argc, char** argv) {
  return std::make_unique<win32::PlatformBuilder>(argc, argv);
}

}  // namespace shell
