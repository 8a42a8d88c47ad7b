// The user's window settings and the file that keeps them (settings.json).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/shell.h"

namespace tray {

// The settings record. Keys other parts of the program keep in the same file live in `extra`
// and are written back unchanged.
struct PersistedSettings {
  double opacity = 1.0;
  bool always_on_top = false;
  bool start_minimised = false;
  std::optional<shell::Json> window_bounds;  // never interpreted, only carried through
  // std::string compares bytes as unsigned characters, so the map keeps byte-wise key order.
  std::map<std::string, shell::Json> extra;

  bool operator==(const PersistedSettings&) const = default;
};

// Any non-finite value is fully opaque; otherwise clamped to [0.35, 1.0]; a value within 0.0001
// of 0.94 (the default of an old version that looked washed out) also counts as fully opaque.
double normalise_opacity(double v);

// The record as one JSON object: "opacity", "alwaysOnTop", "startMinimised", "windowBounds"
// when present, then the extra keys in key order. Extra keys that collide with the four known
// names are left out: writing them would repeat a known key and spoil the whole file.
shell::Json settings_to_json(const PersistedSettings& s);

// The exact file text: two-space indentation, no line break at the end.
shell::Result<std::string> settings_file_text(const PersistedSettings& s);

// A larger settings.json is unusable.
inline constexpr std::size_t kMaxSettingsFileSize = 1024 * 1024;

// Reads file text. An error means the text is unusable as settings (not one JSON object, a
// known key repeated or of the wrong type, trailing garbage, nesting deeper than 64 levels).
shell::Result<PersistedSettings> parse_settings(std::string_view text);

// Loads the file at `path`, repairing what can be repaired: an unusable file (also a FIFO,
// device or socket at the path, or a file over kMaxSettingsFileSize) is replaced by the
// defaults (with `defaults` applied) and a normalised opacity is written back. An entry at the
// path that cannot be read (a folder, no permission), or is not UTF-8, is an error and is left
// as it is.
shell::Result<PersistedSettings> load_settings(const std::string& path,
                                               const std::map<std::string, shell::Json>& defaults);

// Writes the record to `path` through a temporary file in the same folder that is flushed to
// disk and then renamed over the old file, so a crash leaves either the old or the new file.
shell::Status save_settings(const std::string& path, const PersistedSettings& s);

}  // namespace tray
