// Pure rules of the GTK backend (names, paths, command lines), free of toolkit types so tests
// can check them directly.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace shell::gtk {

// A key press in the seam's terms, from its GDK key value (the layout and the Shift level
// already applied by the toolkit) and the modifiers held: the character (a letter in lower
// case), the function key's number, whether it is the keypad's. The front decides what it does
// (shell::shortcut_for_key).
KeyPress key_press_for(unsigned keyval, KeyModifiers modifiers);

// What a failed top-document load means, from the engine's error (its domain's name and code):
// the kind (a load cut short by a newer navigation or a changed decision is Cancelled; a
// certificate error is NotSecure) and the reason in plain words. The address is left empty.
LoadFailure describe_load_failure(std::string_view domain, int code);

// The spell checker's language codes for the user's language names (most preferred first, as
// g_get_language_names answers): "de_DE.UTF-8@euro" → "de_DE"; "C" and "POSIX" dropped;
// duplicates kept once, in order.
std::vector<std::string> spelling_languages(const std::vector<std::string>& language_names);

// The engine's switch for drawing pages on the CPU instead of through OpenGL.
inline constexpr const char* kCpuRenderingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether to turn that switch on: only on a machine without a GPU render node (the engine's GPU
// drawing would then run on a software rasteriser, whose shader compiles cost more CPU and memory
// than drawing on the CPU), and never over the user's own setting of the variable.
bool prefer_cpu_rendering(bool has_render_node, const char* user_setting);

// The `Exec` value of a desktop entry that runs `program` with `args`: every word quoted, with
// the characters the desktop-entry format treats specially escaped (before the key-file layer
// doubles backslashes).
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args);

// The autostart desktop entry that starts `program` with `args` at login.
std::string autostart_entry_text(const std::string& product_name, const std::string& identifier,
                                 const std::string& program, const std::vector<std::string>& args);

// A later launch handed to the first instance: its arguments and working folder.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

// The message a later launch writes to the first instance's socket (no session bus): "launch",
// the working folder and each argument, every field ended by a NUL byte.
std::string launch_message(const Launch& launch);
// The launch in such a message; nothing for a message of another form (a truncated one too).
std::optional<Launch> parse_launch_message(std::string_view message);
// The longest message the first instance reads; a longer one is dropped.
inline constexpr std::size_t kMaxLaunchMessage = 64 * 1024;

// Runs the event loop on the calling (event-loop) thread until `done` answers true or `bound`
// has passed; answers `done()`. For tests that drive the loop themselves instead of run().
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound);

}  // namespace shell::gtk
