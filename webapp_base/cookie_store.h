// The cookie store file: cookies.json in the application data folder, which carries the
// service's sign-in across restarts.
//
// This module owns the file format (a byte-exact writer and a strict reader), the record type,
// the rules that decide which cookies belong to the service and which carry the sign-in, the
// repair applied before cookies go back into the web view, and the operations that read,
// replace and empty the file. It never touches the web view and writes no log lines: failures
// come back as texts for the caller to log. The rules are in cookie_rules.cpp, the reader and
// the writer in cookie_file_reader.cpp and cookie_file_writer.cpp, the file operations in
// cookie_store.cpp.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "webapp_base/service_domains.h"

namespace shell {
class App;
}

namespace webapp {

// One cookie as stored in cookies.json. Members are written in this order.
struct StoredCookie {
  std::string url;
  std::string name;
  std::string value;
  std::string domain;
  std::string path;
  bool secure = false;
  bool http_only = false;
  std::int64_t expiration_date = 0;  // whole seconds since 1970-01-01 UTC
  std::string same_site;

  bool operator==(const StoredCookie&) const = default;
};

// A restore keeps an expired cookie alive for another 180 days.
inline constexpr std::int64_t kRevivedCookieLifetime = 15552000;

// ---------------------------------------------------------------- rules over values

// True for the service's and the vendor's domains and every host under them.
bool is_service_cookie_domain(std::string_view domain_or_host, const ServiceDomains& domains);
// Trimmed, lower-cased; a bare service cookie domain gains a leading dot.
std::string normalise_cookie_domain(std::string_view domain, const ServiceDomains& domains);
// The two cookies that carry the sign-in, by name only (ASCII case ignored).
bool is_sign_in_cookie(std::string_view name);
// name, value and domain of every record, sorted and joined: the identity of a cookie set.
std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies);
// Repairs stored records before they go back into the web view (domain, path, url, expiry).
void normalise_for_restore(std::vector<StoredCookie>& cookies, std::int64_t now_unix_seconds,
                           const ServiceDomains& domains);
// True when a record with a sign-in name lies on one of the China-mainland cookie domains.
bool holds_china_sign_in(const std::vector<StoredCookie>& cookies, const ServiceDomains& domains);
bool holds_sign_in_cookie(const std::vector<StoredCookie>& cookies);

// Whether every text of the record is valid UTF-8, as the file needs.
bool is_writable_cookie(const StoredCookie& c);
// A cookie name fit for a log line: as it is when it is UTF-8, else with every byte above
// 0x7f written as \xNN.
std::string printable_name(std::string_view name);

// The file text for a list. Fails (with a message naming the field, never its content) only
// when a text is not valid UTF-8, which the reader would refuse.
shell::Result<std::string> serialise_cookies(const std::vector<StoredCookie>& cookies);
// Reads a file text by the strict rules; nothing when it is unreadable. "[]" gives an empty list.
std::optional<std::vector<StoredCookie>> parse_cookies(std::string_view text);

// ---------------------------------------------------------------- the written-set record

// The fingerprint of the cookie set last written to the file, last restored from it, or empty
// after the file was emptied. Saves compare against it so an unchanged set is never rewritten.
// The application's record is registered in its state (see init_session).
class PersistedFingerprint {
 public:
  void set(std::string fp);
  std::string get() const;

 private:
  mutable std::mutex mutex_;
  std::string value_;
};

// ---------------------------------------------------------------- file operations

inline constexpr const char* kCookieFileName = "cookies.json";
// A larger cookies.json (or anything but a regular file there) is read as damaged.
inline constexpr std::size_t kMaxCookieFileSize = 16 * 1024 * 1024;

// The start of the temporary names of the file's writes ("cookies.tmp." for cookies.json).
std::string cookie_temp_prefix(const std::string& path);

// The path of cookies.json, or "app_data_dir: " and the reason.
shell::Result<std::string> cookie_file_path(shell::App& app);

// The records of a file in file order; nothing when the file is missing, unreadable, damaged
// (also: not a regular file, over kMaxCookieFileSize, nested deeper than 64 levels) or holds an
// empty list.
std::optional<std::vector<StoredCookie>> load_stored_cookies(const std::string& path);

// Replaces the file with `cookies` unless that would drop a stored sign-in or the set is the one
// last written. Written through a temporary file beside the target (a name unique to this
// process and write), flushed to disk and renamed over the target; the record takes the set only
// then, so a failed write is tried again by the next call with the same set. Callers that may
// save at the same time hold one lock across their capture and this call (the session sync
// lock): the comparison with the record and the write are not one step on their own. Records
// whose texts are not UTF-8 are left out of the file and their names added to `skipped`; the
// record still takes the whole set, so an unchanged set is not tried (or reported) again.
shell::Status persist_cookies_at(const std::string& path, const std::vector<StoredCookie>& cookies,
                                 PersistedFingerprint& record,
                                 std::vector<std::string>* skipped = nullptr);
// The same for the application's cookie file and record.
shell::Status persist_cookies(shell::App& app, const std::vector<StoredCookie>& cookies,
                              std::vector<std::string>* skipped = nullptr);

// Writes "[]" over the file and empties the record.
shell::Status reset_cookie_file_at(const std::string& path, PersistedFingerprint& record);
shell::Status reset_cookie_file(shell::App& app);

// Records `cookies` as the set on disk (after a restore).
void remember_persisted(const std::vector<StoredCookie>& cookies, PersistedFingerprint& record);

// The China-mainland web host when the file holds a China-mainland sign-in, else nothing.
std::optional<std::string> china_host_from_stored_cookies_at(const std::string& path,
                                                             const ServiceDomains& domains);
// The same for the application's cookie file and registered domains.
std::optional<std::string> china_host_from_stored_cookies(shell::App& app);

}  // namespace webapp
