// Process entry: states what this product is and hands it to the web-app module.
#include <new>
#include <optional>

#include "app/build_config.h"
#include "app/product.h"
#include "shell/log.h"
#include "shell/shell.h"
#include "shell/thread.h"
#include "webapp_base/run.h"

namespace {
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr int kStartFailure = 101;
}  // namespace

int main(int argc, char** argv) {
  webapp::ProductRecord product = zelvio::make_product_record();

  // The configuration is materialised on a thread with a large stack of its own.
  std::optional<shell::BuildConfig> config;
  std::string failure = "allocation failed";
  auto started = shell::run_on_thread_and_wait(
      "config",
      [&] {
        try {
          config = zelvio::make_build_config();
        } catch (const std::bad_alloc&) {
          config.reset();
        }
      },
      kConfigThreadStack);
  if (!started) failure = started.error();
  if (!started || !config) {
    shell::log_line("failed to materialise the build configuration: " + failure);
    return kStartFailure;
  }
  auto builder = shell::make_platform_builder(argc, argv);
  return webapp::run(*builder, std::move(product), std::move(*config));
}
