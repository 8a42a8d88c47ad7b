#include "tray_base/settings.h"

#include <cmath>
#include <filesystem>
#include <set>

#include "base/file.h"
#include "base/platform.h"
#include "base/text.h"

namespace tray {
namespace {

constexpr const char* kOpacity = "opacity";
constexpr const char* kAlwaysOnTop = "alwaysOnTop";
constexpr const char* kStartMinimised = "startMinimised";
constexpr const char* kWindowBounds = "windowBounds";

bool is_known_key(std::string_view k) {
  return k == kOpacity || k == kAlwaysOnTop || k == kStartMinimised || k == kWindowBounds;
}

// Deeper documents are unusable: copying or writing a value recurses once per level, and a
// hostile file nesting a hundred thousand arrays would overflow the stack.
constexpr int kMaxDepth = 64;

// Finds a known key repeated at the top level of the document (the ordinary parser keeps only
// one of the values, which would hide a file that cannot be trusted) and nesting deeper than
// kMaxDepth. The event parser itself does not recurse.
class DocumentCheck final : public nlohmann::json_sax<shell::Json> {
 public:
  bool repeated = false;
  bool too_deep = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t& k) override {
    if (depth_ == 1 && is_known_key(k) && !seen_.insert(k).second) {
      repeated = true;
      return false;  // stop: the file is unusable either way
    }
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool enter() {
    if (++depth_ > kMaxDepth) {
      too_deep = true;
      return false;
    }
    return true;
  }

  int depth_ = 0;
  std::set<std::string> seen_;
};

PersistedSettings defaults_record(const std::map<std::string, shell::Json>& defaults) {
  PersistedSettings s;
  for (const auto& [key, value] : defaults) {
    if (key == kOpacity) {
      if (value.is_number()) s.opacity = normalise_opacity(value.get<double>());
    } else if (key == kAlwaysOnTop) {
      s.always_on_top = value.is_boolean() && value.get<bool>();
    } else if (key == kStartMinimised) {
      s.start_minimised = value.is_boolean() && value.get<bool>();
    } else if (key == kWindowBounds) {
      s.window_bounds = value;
    } else {
      s.extra[key] = value;
    }
  }
  return s;
}

constexpr double kSameOpacity = 0x1p-52;

}  // namespace

double normalise_opacity(double v) {
  if (!std::isfinite(v)) return 1.0;
  v = std::clamp(v, 0.35, 1.0);
  if (std::fabs(v - 0.94) < 0.0001) return 1.0;
  return v;
}

shell::Json settings_to_json(const PersistedSettings& s) {
  shell::Json j = shell::Json::object();
  j[kOpacity] = s.opacity;
  j[kAlwaysOnTop] = s.always_on_top;
  j[kStartMinimised] = s.start_minimised;
  if (s.window_bounds && !s.window_bounds->is_null()) j[kWindowBounds] = *s.window_bounds;
  for (const auto& [key, value] : s.extra) {
    if (!is_known_key(key)) j[key] = value;
  }
  return j;
}

shell::Result<std::string> settings_file_text(const PersistedSettings& s) {
  try {
    // Strict: a value holding text that is not UTF-8 is refused rather than written broken.
    return settings_to_json(s).dump(2, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const std::exception& e) {
    return shell::err(std::string("serialize: ") + e.what());
  }
}

shell::Result<PersistedSettings> parse_settings(std::string_view text) {
  DocumentCheck check;
  const bool well_formed = shell::Json::sax_parse(text, &check);
  if (check.repeated) return shell::err("a known key is repeated");
  if (check.too_deep) return shell::err("nested too deeply");
  if (!well_formed) return shell::err("not valid JSON");
  const shell::Json doc = shell::Json::parse(text, nullptr, false);
  if (doc.is_discarded()) return shell::err("not valid JSON");
  if (!doc.is_object()) return shell::err("not a JSON object");

  PersistedSettings s;
  for (const auto& [key, value] : doc.items()) {
    if (key == kOpacity) {
      if (!value.is_number()) return shell::err("\"opacity\" is not a number");
      s.opacity = value.get<double>();
    } else if (key == kAlwaysOnTop) {
      if (!value.is_boolean()) return shell::err("\"alwaysOnTop\" is not a boolean");
      s.always_on_top = value.get<bool>();
    } else if (key == kStartMinimised) {
      if (!value.is_boolean()) return shell::err("\"startMinimised\" is not a boolean");
      s.start_minimised = value.get<bool>();
    } else if (key == kWindowBounds) {
      if (!value.is_null()) s.window_bounds = value;
    } else {
      s.extra[key] = value;
    }
  }
  return s;
}

shell::Result<PersistedSettings> load_settings(const std::string& path,
                                               const std::map<std::string, shell::Json>& defaults) {
  std::error_code ec;
  if (std::filesystem::exists(shell::path_from_utf8(path), ec)) {
    // A FIFO, a device or an oversized file is unusable like a damaged one (and is never
    // waited on or read whole); a folder or a file that cannot be opened is left alone.
    auto text = shell::read_file(path, {.max_size = kMaxSettingsFileSize, .regular_only = true});
    const bool unusable_entry = !text && (text.error_kind() == shell::ErrorKind::NotRegularFile ||
                                          text.error_kind() == shell::ErrorKind::FileTooLarge);
    if (!text && !unusable_entry) return shell::err("read " + path + ": " + text.error());
    if (text && !shell::is_valid_utf8(*text)) {
      return shell::err("read " + path + ": not valid UTF-8");
    }
    shell::Result<PersistedSettings> parsed =
        text ? parse_settings(*text) : shell::Result<PersistedSettings>(shell::error_of(text));
    if (parsed) {
      PersistedSettings s = std::move(parsed.value());
      const double n = normalise_opacity(s.opacity);
      if (!(std::fabs(s.opacity - n) <= kSameOpacity)) {
        s.opacity = n;
        (void)save_settings(path, s);  // the normalised value is used either way
      }
      return s;
    }
    // Unusable as settings: replaced by the defaults below.
  }
  PersistedSettings s = defaults_record(defaults);
  if (auto saved = save_settings(path, s); !saved) return shell::error_of(saved);
  return s;
}

shell::Status save_settings(const std::string& path, const PersistedSettings& s) {
  const std::filesystem::path target = shell::path_from_utf8(path);
  if (target.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return shell::err("create folder: " + ec.message());
  }
  auto text = settings_file_text(s);
  if (!text) return shell::error_of(text);
  // Nothing secret in here: readable by others, as user files usually are.
  return shell::replace_file(path, *text, 0644);
}

}  // namespace tray
