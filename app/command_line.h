// The program's command line: what a start is asked to do.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/i18n.h"

namespace zelvio {

enum class LaunchAction {
  Run,      // start, or hand the launch to the running instance
  Quit,     // ask the running instance to quit; start nothing
  Help,     // print the usage and end with 0
  Version,  // print the version and end with 0
  Invalid,  // print `error` on standard error and end with kUsageErrorStatus
};

struct CommandLine {
  LaunchAction action = LaunchAction::Run;
  std::string error;  // Invalid only: what is wrong, e.g. "unknown option '--frob'"
};

// Exit status for a command line the program does not understand.
inline constexpr int kUsageErrorStatus = 2;

// Reads the arguments (without the program path). Any argument that is not a known option
// makes the whole line invalid; otherwise --help wins over --version, which wins over --quit.
// "--start-minimised" is a Run option (the tray module reads it from the arguments).
CommandLine parse_command_line(const std::vector<std::string>& args);

// The text printed by --help and by --version, each ending with a line feed.
std::string help_text(std::string_view program_name, std::string_view product_name,
                      const shell::Language& lang = {});
std::string version_text(std::string_view product_name, std::string_view version);

}  // namespace zelvio
