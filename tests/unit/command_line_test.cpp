// The program's command line: which action a set of arguments asks for, and what is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"

namespace {

using zelvio::LaunchAction;
using zelvio::parse_command_line;

// Each accepted line has to give the expected action and leave the error text empty.
// --start-minimised does not change the action: alone or repeated it stays Run, and beside --quit
// the result is Quit.
TEST(CommandLine, ActionsAndPrecedence) {
  struct Case {
    std::vector<std::string> args;
    LaunchAction action;
  } cases[] = {
      {{}, LaunchAction::Run},
      {{"--start-minimised"}, LaunchAction::Run},
      {{"--start-minimised", "--start-minimised"}, LaunchAction::Run},
      {{"--quit"}, LaunchAction::Quit},
      {{"--start-minimised", "--quit"}, LaunchAction::Quit},
      {{"--help"}, LaunchAction::Help},
      {{"-h"}, LaunchAction::Help},
      {{"--version"}, LaunchAction::Version},
      // --help before --version before --quit, whatever the order on the line
      {{"--quit", "--version", "--help"}, LaunchAction::Help},
      {{"--quit", "--version"}, LaunchAction::Version},
  };
  for (const auto& c : cases) {
    auto r = parse_command_line(c.args);
    // A failing case is identified by its printed argument list, since the table rows carry no
    // names.
    EXPECT_EQ(r.action, c.action) << testing::PrintToString(c.args);
    EXPECT_TRUE(r.error.empty()) << r.error;
  }
}

// One bad argument refuses the whole line, even next to --help. The wording depends on the shape:
// text that begins with a dash and has more after it is an "unknown option", so "--" counts as
// one, while a lone "-", an empty string and plain words are each an "unexpected argument".
// Options match exactly, so a changed case or an added "=now" is refused.
TEST(CommandLine, AnythingElseIsRefusedEvenBesideHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--help", "--frobnicate"}, "unknown option '--frobnicate'"},
      {{"--start-minimized"}, "unknown option '--start-minimized'"},  // the other spelling
      {{"--quit=now"}, "unknown option '--quit=now'"},
      {{"--Version"}, "unknown option '--Version'"},
      {{"-v"}, "unknown option '-v'"},
      {{"--"}, "unknown option '--'"},
      {{"https://www.zelvio.com/"}, "unexpected argument 'https://www.zelvio.com/'"},
      {{"-"}, "unexpected argument '-'"},
      {{""}, "unexpected argument ''"},
      // the first offending argument is named
      {{"--start-minimised", "x", "--y"}, "unexpected argument 'x'"},
  };
  for (const auto& c : cases) {
    auto r = parse_command_line(c.args);
    EXPECT_EQ(r.action, LaunchAction::Invalid) << testing::PrintToString(c.args);
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace
