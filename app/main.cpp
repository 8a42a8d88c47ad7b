// Process entry: reads the command line, states what this product is and hands it to the
// web-app module.
#include <zelvio/product_constants.h>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "app/build_config.h"
#include "app/command_line.h"
#include "app/product.h"
#include "base/i18n.h"
#include "base/log.h"
#include "base/platform.h"
#include "base/thread.h"
#include "shell/shell.h"
#include "webapp_base/run.h"

namespace {
constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
constexpr int kStartFailure = 101;
constexpr const char* kProductName = "Zelvio Drive";
constexpr const char* kProgramName = "zelvio-drive";

// Prints to standard output; a failed write (a closed pipe) is an error status.
int print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// --quit: hands the launch to the running instance, which runs its Quit. Nothing is started,
// and no instance is not an error.
int ask_to_quit(const std::vector<std::string>& args) {
  auto reached = shell::pass_to_running_instance(zelvio::product::kIdentifier, args);
  if (!reached) {
    std::fprintf(stderr, "%s: cannot ask %s to quit: %s\n", kProgramName, kProductName,
                 reached.error().c_str());
    return 1;
  }
  return 0;
}

// The program's start: `argv` is UTF-8 on every system.
int start(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const auto command = zelvio::parse_command_line(args);
  // Every text shown to the user is in the desktop's language; diagnostics stay English.
  const shell::Language language =
      shell::Language::named(shell::choose_language(shell::preferred_languages()));
  // A Windows program without a console of its own prints to the one it was started from.
  if (command.action != zelvio::LaunchAction::Run) shell::attach_parent_console();
  switch (command.action) {
    case zelvio::LaunchAction::Help:
      return print(zelvio::help_text(kProgramName, kProductName, language));
    case zelvio::LaunchAction::Version:
      return print(zelvio::version_text(kProductName, zelvio::product::kVersion));
    case zelvio::LaunchAction::Invalid:
      std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", kProgramName,
                   command.error.c_str(), kProgramName);
      return zelvio::kUsageErrorStatus;
    case zelvio::LaunchAction::Quit:
      return ask_to_quit(args);
    case zelvio::LaunchAction::Run:
      break;
  }

  webapp::ProductRecord product = zelvio::make_product_record();

  // The configuration is materialised on a thread with a large stack of its own.
  std::optional<shell::BuildConfig> config;
  std::string failure = "allocation failed";
  auto started = shell::run_on_thread_and_wait(
      "config",
      [&] {
        try {
          config = zelvio::make_build_config(language);
        } catch (const std::bad_alloc&) {
          config.reset();
        }
      },
      kConfigThreadStack);
  if (!started) failure = started.error();
  if (!started || !config) {
    shell::log_line("[zelvio] failed to materialise the build configuration: " + failure);
    return kStartFailure;
  }
  auto builder = shell::make_platform_builder(argc, argv);
  return webapp::run(*builder, std::move(product), std::move(*config));
}

}  // namespace

#ifdef _WIN32
// The wide entry point (-municode): the arguments as the system holds them, in UTF-16, turned
// into UTF-8 once here (the narrow ones would be in the ANSI code page).
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> text;
  for (int i = 0; i < argc; ++i) text.push_back(shell::utf8_of(std::filesystem::path(wargv[i])));
  std::vector<char*> argv;
  for (auto& t : text) argv.push_back(t.data());
  argv.push_back(nullptr);
  return start(argc, argv.data());
}
#else
int main(int argc, char** argv) {
  return start(argc, argv);
}
#endif
