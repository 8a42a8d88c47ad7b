// Pure rules of the GTK backend (names, paths, command lines), free of toolkit types so tests
// can check them directly.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace shell::gtk {

// The `Exec` value of a desktop entry that runs `program` with `args`: every word quoted, with
// the characters the desktop-entry format treats specially escaped (before the key-file layer
// doubles backslashes).
std::string desktop_exec_line(const std::string& program, const std::vector<std::string>& args);

// The autostart desktop entry that starts `program` with `args` at login.
std::string autostart_entry_text(const std::string& product_name, const std::string& identifier,
                                 const std::string& program, const std::vector<std::string>& args);

// A path that does not exist yet: `path` itself, else "stem (N).ext" beside it (N from 1).
std::string free_path_like(const std::string& path);

// Runs the event loop on the calling (event-loop) thread until `done` answers true or `bound`
// has passed; answers `done()`. For tests that drive the loop themselves instead of run().
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds bound);

}  // namespace shell::gtk
