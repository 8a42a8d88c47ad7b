/*
 * Turns the arguments into one LaunchAction and composes the texts for --help and --version. The
 * functions share no state and print nothing: main.cpp switches on the action and writes out the
 * strings.
 */
#include "app/command_line.h"

#include "tray_base/window.h"

namespace zelvio {

CommandLine parse_command_line(const std::vector<std::string>& args) {
  // Flags are collected first and ranked after the loop, so "--quit --help" and "--help --quit"
  // both give Help.
  bool help = false;
  bool version = false;
  bool quit = false;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      help = true;
    } else if (a == "--version") {
      version = true;
    } else if (a == tray::kQuitSwitch) {
      quit = true;
    } else if (a == tray::kStartMinimisedSwitch) {
      // read by the tray module
    } else {
      // A lone "-" or an empty argument counts as an unexpected argument, "-x" as an unknown
      // option. Returning here lets an error win even over an earlier --help.
      const bool option = a.size() > 1 && a.front() == '-';
      return {LaunchAction::Invalid,
              (option ? "unknown option '" : "unexpected argument '") + a + "'"};
    }
  }
  if (help) return {LaunchAction::Help, {}};
  if (version) return {LaunchAction::Version, {}};
  if (quit) return {LaunchAction::Quit, {}};
  // The defaults of CommandLine mean Run, also for an empty list.
  return {};
}

std::string help_text(std::string_view program_name, std::string_view product_name,
                      const shell::Language& lang) {
  const std::string p(program_name);
  const std::string name(product_name);
  // The options themselves are never translated; their descriptions are.
  std::string t;
  t += shell::format(lang.tr("Usage: %s"), {p}) +
       " [--start-minimised | --quit | --help | --version]\n";
  t += shell::format(lang.tr("Shows %s in a window of its own, with an icon in the system tray."),
                     {name}) +
       "\n\n";
  // Option columns are padded to 21 characters so that the descriptions line up.
  t += "  --start-minimised  " + lang.tr("start with the window hidden; the tray icon shows it") +
       "\n";
  t += "  --quit             " +
       shell::format(lang.tr("ask the running %s to save the sign-in and quit"), {name}) + "\n";
  t += "  -h, --help         " + lang.tr("print this help and exit") + "\n";
  t += "  --version          " + lang.tr("print the version and exit") + "\n\n";
  t += shell::format(lang.tr("Starting %s while it runs brings its window to the front."), {p}) +
       "\n";
  return t;
}

std::string version_text(std::string_view product_name, std::string_view version) {
  return std::string(product_name) + " " + std::string(version) + "\n";
}

}  // namespace zelvio
