// The desktop backend's pure rules, as values: shortcut keys, spell-checker languages, what
// the engine's load errors mean, the later launch's message to the first instance, the engine's
// CPU-drawing switch, autostart entries and free names beside existing files. (How the backend
// applies them in the real toolkit and engine is checked by the engine tests.)
#include "shell/gtk/rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/process.h"
#include "common/scratch.h"
#include "shell/seam/backend_rules.h"

namespace {

namespace fs = std::filesystem;
using Kind = shell::LoadFailure::Kind;
using shell::Shortcut;
using test_support::run_tool;
using test_support::write_file;

constexpr const char kIdentifier[] = "com.zelvio.engine-test";

TEST(ShortcutKeys, KeyTable) {
  // The toolkit's key values as the backend reads them, decided by the front's one rule.
  auto shortcut_for_key = [](unsigned keyval, bool ctrl, bool shift, bool alt) {
    return shell::shortcut_for_key(shell::gtk::key_press_for(keyval, {ctrl, shift, alt, false}));
  };
  struct Case {
    unsigned keyval;
    bool ctrl, shift, alt;
    std::optional<Shortcut> expected;
  };
  const Case cases[] = {
      {'r', true, false, false, Shortcut::Refresh},
      {'R', true, false, false, Shortcut::Refresh},
      {0xffc2, false, false, false, Shortcut::Refresh},  // F5
      {'w', true, false, false, Shortcut::Close},
      {'q', true, false, false, Shortcut::Quit},
      {'+', true, true, false, Shortcut::ZoomIn},  // "+" is shifted on many layouts
      {'=', true, false, false, Shortcut::ZoomIn},
      {0xffab, true, false, false, Shortcut::ZoomIn},
      {'-', true, false, false, Shortcut::ZoomOut},
      {'0', true, false, false, Shortcut::ZoomReset},
      {0xffc8, false, false, false, Shortcut::FullScreen},  // F11
      // The page's: without Ctrl, with Shift or Alt, other letters.
      {'r', false, false, false, std::nullopt},
      {'R', true, true, false, std::nullopt},
      {'r', true, false, true, std::nullopt},
      {0xffc2, false, true, false, std::nullopt},
      {'a', true, false, false, std::nullopt},
      {'c', true, false, false, std::nullopt},
      {'v', true, false, false, std::nullopt},
      {0xffc8, true, false, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keyval) + (c.ctrl ? " ctrl" : "") + (c.shift ? " shift" : "") +
                 (c.alt ? " alt" : ""));
    EXPECT_EQ(shortcut_for_key(c.keyval, c.ctrl, c.shift, c.alt), c.expected);
  }
}

TEST(ShortcutKeys, KeyValuesBecomeTheSeamsKeys) {
  using shell::KeyPress;
  constexpr shell::KeyModifiers ctrl{true}, ctrl_shift{true, true},
      super{false, false, false, true};
  const struct {
    unsigned keyval;
    shell::KeyModifiers held;
    KeyPress key;
  } cases[] = {
      {'r', ctrl, {U'r', 0, false, ctrl}},
      {'R', ctrl_shift, {U'r', 0, false, ctrl_shift}},  // letters in lower case
      {'+', ctrl_shift, {U'+', 0, false, ctrl_shift}},
      {'=', ctrl, {U'=', 0, false, ctrl}},
      {'_', ctrl_shift, {U'_', 0, false, ctrl_shift}},
      {0xffab, ctrl, {U'+', 0, true, ctrl}},       // KP_Add
      {0xffad, ctrl, {U'-', 0, true, ctrl}},       // KP_Subtract
      {0xffb0, ctrl, {U'0', 0, true, ctrl}},       // KP_0
      {0xff9e, ctrl, {0, 0, true, ctrl}},          // KP_Insert: the keypad's 0 without Num Lock
      {0xffbe, {}, {0, 1, false, {}}},             // F1
      {0xffc2, super, {0, 5, false, super}},       // F5
      {0xffc8, {}, {0, 11, false, {}}},            // F11
      {0x6cb, ctrl, {U'\u043a', 0, false, ctrl}},  // Cyrillic_ka
      {0xff51, ctrl, {0, 0, false, ctrl}},         // Left
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::gtk::key_press_for(c.keyval, c.held), c.key) << std::hex << c.keyval;
}

TEST(ShortcutKeys, SpellingLanguagesFromTheLocale) {
  using shell::gtk::spelling_languages;
  using V = std::vector<std::string>;
  EXPECT_EQ(spelling_languages(
                {"de_DE.UTF-8@euro", "de_DE.UTF-8", "de_DE@euro", "de_DE", "de.UTF-8", "de", "C"}),
            (V{"de_DE", "de"}));
  EXPECT_EQ(spelling_languages({"C.UTF-8", "C", "POSIX"}), V{});
  EXPECT_EQ(spelling_languages({"en_GB", "fr_FR", "en_GB.UTF-8"}), (V{"en_GB", "fr_FR"}));
}

TEST(ErrorPage, ReasonsForTheEnginesErrors) {
  struct Case {
    const char* domain;
    int code;
    Kind kind;
    const char* words;  // part of the reason
  };
  const Case cases[] = {
      {"g-resolver-error-quark", 0, Kind::Unreachable, "name could not be found"},
      {"g-io-error-quark", 39, Kind::Unreachable, "refused"},   // G_IO_ERROR_CONNECTION_REFUSED
      {"g-io-error-quark", 24, Kind::Unreachable, "too long"},  // G_IO_ERROR_TIMED_OUT
      {"g-io-error-quark", 38, Kind::Unreachable, "network cannot be reached"},  // unreachable
      {"g-io-error-quark", 19, Kind::Cancelled, ""},  // G_IO_ERROR_CANCELLED
      {"g-tls-error-quark", 3, Kind::NotSecure, "not secure"},
      {"WebKitNetworkError", 302, Kind::Cancelled, ""},  // cut short by a newer navigation
      {"WebKitPolicyError", 102, Kind::Cancelled, ""},   // frame load interrupted (a download)
      {"WebKitNetworkError", 399, Kind::Unreachable, "failed"},
      {"something-else", 7, Kind::Unreachable, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " " + std::to_string(c.code));
    shell::LoadFailure f = shell::gtk::describe_load_failure(c.domain, c.code);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_NE(f.reason.find(c.words), std::string::npos) << f.reason;
  }
}

TEST(SingleInstance, LaunchMessagesReadBackOrAreDropped) {
  using shell::gtk::Launch;
  const Launch launch{{"--quit", "", "two words"}, "/home/u"};
  auto back = shell::gtk::parse_launch_message(shell::gtk::launch_message(launch));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, launch.args);
  EXPECT_EQ(back->cwd, launch.cwd);
  const std::string whole = shell::gtk::launch_message(launch);
  const std::string dropped[] = {
      "",
      whole.substr(0, whole.size() - 1),  // cut short
      std::string("launch\0", 7),         // no working folder
      std::string("activate\0/\0", 11),   // another kind of message
      std::string("launch\0/\0", 9) + std::string(shell::gtk::kMaxLaunchMessage, 'x') + '\0',
  };
  for (const auto& m : dropped) EXPECT_FALSE(shell::gtk::parse_launch_message(m)) << m.size();
  auto no_args = shell::gtk::parse_launch_message(std::string("launch\0/\0", 9));
  ASSERT_TRUE(no_args);
  EXPECT_TRUE(no_args->args.empty());
}

// The engine draws on the CPU only without a GPU render node, and the user's own setting of the
// switch (on or off) always stands.
TEST(CpuDrawing, OnlyWithoutARenderNodeAndNeverOverTheUser) {
  using shell::gtk::prefer_cpu_rendering;
  EXPECT_TRUE(prefer_cpu_rendering(false, nullptr));
  EXPECT_FALSE(prefer_cpu_rendering(true, nullptr));
  EXPECT_FALSE(prefer_cpu_rendering(false, "0"));
  EXPECT_FALSE(prefer_cpu_rendering(false, "1"));
}

TEST(Desktop, ExecLineQuoting) {
  struct Case {
    std::string program;
    std::string exec;
  } cases[] = {
      {"/opt/Zelvio Drive/zelvio-drive", "\"/opt/Zelvio Drive/zelvio-drive\""},
      {"/opt/a$b/c\"d`e\\f", "\"/opt/a\\$b/c\\\"d\\`e\\\\f\""},
      {"/opt/100%/x", "\"/opt/100%%/x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::gtk::desktop_exec_line(c.program, {}), c.exec);
  // In the file the key-file layer doubles each backslash once more.
  auto text = shell::gtk::autostart_entry_text("Zelvio Drive", kIdentifier, "/opt/a$b", {});
  EXPECT_NE(text.find("Exec=\"/opt/a\\\\$b\"\n"), std::string::npos) << text;
  // The desktop's own checker accepts an entry for an awkward path.
  fs::path file = fs::temp_directory_path() / ("zelvio-" + std::to_string(getpid()) + ".desktop");
  write_file(file, shell::gtk::autostart_entry_text("Zelvio Drive", kIdentifier,
                                                    "/opt/Zelvio Drive/a$b\"c`d\\e%f", {}));
  EXPECT_EQ(run_tool("desktop-file-validate '" + file.string() + "' 2>&1; echo status $?"),
            "status 0\n");
  fs::remove(file);
}

TEST(Desktop, FreeNamesBesideExistingFiles) {
  const test_support::ScratchFolder scratch("zelvio-names");
  const fs::path& dir = scratch.path();
  fs::create_directories(dir / "folder.d");
  for (const char* f : {"report.pdf", "report (1).pdf", "notes", ".profile", "archive.tar.gz"})
    write_file(dir / f, "x");
  struct Case {
    std::string name, want;
  } cases[] = {{"fresh.txt", "fresh.txt"},
               {"report.pdf", "report (2).pdf"},
               {"notes", "notes (1)"},
               {".profile", ".profile (1)"},
               {"archive.tar.gz", "archive.tar (1).gz"},
               {"folder.d", "folder (1).d"}};
  for (const auto& c : cases)
    EXPECT_EQ(shell::free_path_like((dir / c.name).string()), (dir / c.want).string());
}

}  // namespace
