// The cookie file on disk: its path in the application's data folder, reading, replacing and
// emptying it (through the shell's file writer and platform calls), and the written-set record.
#include "webapp_base/cookie_store.h"

#include "base/file.h"
#include "base/platform.h"
#include "shell/shell.h"

namespace webapp {
namespace {

// Replaces the file, private to the user, through temporary files beside it named
// cookies.tmp.<process id>.<n> for cookies.json.
shell::Status replace_private_file(const std::string& path, std::string_view text) {
  return shell::replace_file(path, text, 0600, cookie_temp_prefix(path));
}

std::optional<std::string> read_whole_file(const std::string& path) {
  // Never waits on a FIFO or reads a device; a file past the cap is not one this program wrote.
  auto text = shell::read_file(path, {.max_size = kMaxCookieFileSize, .regular_only = true});
  if (!text) return std::nullopt;
  return std::move(*text);
}

}  // namespace

// ---------------------------------------------------------------- the written-set record

void PersistedFingerprint::set(std::string fp) {
  std::lock_guard lock(mutex_);
  value_ = std::move(fp);
}

std::string PersistedFingerprint::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

// ---------------------------------------------------------------- file operations

std::string cookie_temp_prefix(const std::string& path) {
  return shell::utf8_of(shell::path_from_utf8(path).stem()) + ".tmp.";
}

shell::Result<std::string> cookie_file_path(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return shell::err("app_data_dir: " + dir.error());
  return shell::utf8_of(shell::path_from_utf8(*dir) / kCookieFileName);
}

std::optional<std::vector<StoredCookie>> load_stored_cookies(const std::string& path) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  auto records = parse_cookies(*text);
  if (!records || records->empty()) return std::nullopt;
  return records;
}

shell::Status persist_cookies_at(const std::string& path, const std::vector<StoredCookie>& cookies,
                                 PersistedFingerprint& record, std::vector<std::string>* skipped) {
  // A record the file cannot hold is left out rather than blocking every later save.
  std::vector<StoredCookie> writable;
  std::vector<std::string> left_out;
  writable.reserve(cookies.size());
  for (const auto& c : cookies) {
    if (is_writable_cookie(c)) {
      writable.push_back(c);
    } else {
      left_out.push_back(c.name);
    }
  }
  // A web view that lost its sign-in cookies, or has not received them yet, never overwrites a
  // stored sign-in; nor does one whose sign-in cookie the file cannot hold: the guard judges
  // the list that would be written. Signing out empties the file through reset_cookie_file
  // instead.
  if (auto current = load_stored_cookies(path);
      current && holds_sign_in_cookie(*current) && !holds_sign_in_cookie(writable)) {
    return {};
  }
  // An unchanged set is not written again. The record changes only once the file holds the
  // set: a write that fails is tried again by the next save of the same set, so a sign-in whose
  // first save failed still reaches the disk (its cookie is a session cookie: nothing else
  // keeps it across a restart).
  std::string fingerprint = cookie_fingerprint(cookies);
  if (record.get() == fingerprint) return {};

  if (auto st =
          shell::make_private_folders(shell::utf8_of(shell::path_from_utf8(path).parent_path()));
      !st) {
    return shell::err("mkdir: " + st.error());
  }
  if (skipped != nullptr) skipped->insert(skipped->end(), left_out.begin(), left_out.end());
  auto text = serialise_cookies(writable);
  if (!text) return shell::error_of(text);
  // Each write has a temporary name of its own, so savers running at the same time (the poll,
  // a page load, the exit paths) never write into one another's file.
  if (auto st = replace_private_file(path, *text); !st) return st;
  record.set(std::move(fingerprint));
  return {};
}

shell::Status persist_cookies(shell::App& app, const std::vector<StoredCookie>& cookies,
                              std::vector<std::string>* skipped) {
  auto path = cookie_file_path(app);
  if (!path) return shell::error_of(path);
  auto record = app.state<PersistedFingerprint>();
  if (!record) return shell::err("the cookie record is not set up");
  return persist_cookies_at(*path, cookies, *record, skipped);
}

shell::Status reset_cookie_file_at(const std::string& path, PersistedFingerprint& record) {
  if (auto st =
          shell::make_private_folders(shell::utf8_of(shell::path_from_utf8(path).parent_path()));
      !st) {
    return shell::err("mkdir: " + st.error());
  }
  // Replaced like every other write: a crash part-way leaves the old list or "[]", never a
  // damaged file.
  if (auto st = replace_private_file(path, "[]"); !st) {
    return shell::err("write cookies.json: " + st.error());
  }
  record.set("");
  return {};
}

shell::Status reset_cookie_file(shell::App& app) {
  auto path = cookie_file_path(app);
  if (!path) return shell::error_of(path);
  auto record = app.state<PersistedFingerprint>();
  if (!record) return shell::err("the cookie record is not set up");
  return reset_cookie_file_at(*path, *record);
}

void remember_persisted(const std::vector<StoredCookie>& cookies, PersistedFingerprint& record) {
  record.set(cookie_fingerprint(cookies));
}

std::optional<std::string> china_host_from_stored_cookies_at(const std::string& path,
                                                             const ServiceDomains& domains) {
  auto text = read_whole_file(path);
  if (!text) return std::nullopt;
  auto records = parse_cookies(*text);
  if (!records || !holds_china_sign_in(*records, domains)) return std::nullopt;
  return domains.china_host;
}

std::optional<std::string> china_host_from_stored_cookies(shell::App& app) {
  auto path = cookie_file_path(app);
  if (!path) return std::nullopt;
  return china_host_from_stored_cookies_at(*path, service_domains(app));
}

}  // namespace webapp
