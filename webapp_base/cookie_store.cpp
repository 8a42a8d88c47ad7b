#include "webapp_base/cookie_store.h"

#include <algorithm>
#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "shell/file.h"
#include "shell/platform.h"
#include "shell/shell.h"
#include "shell/text.h"

namespace webapp {
namespace {

using shell::ascii_lower;

// The four service cookie domains, in the order they are tested.
std::array<std::string_view, 4> service_cookie_domains(const ServiceDomains& d) {
  return {d.global_domain, d.vendor_domain, d.china_domain, d.vendor_china_domain};
}

std::array<std::string_view, 2> china_cookie_domains(const ServiceDomains& d) {
  return {d.china_domain, d.vendor_china_domain};
}

std::string_view strip_leading_dots(std::string_view s) {
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  return s;
}

bool equals_or_is_under(std::string_view host, std::string_view domain) {
  if (domain.empty()) return false;  // a domain the product does not have
  if (host == domain) return true;
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// Length of the white-space character (Unicode White_Space) that starts `s`, or 0.
std::size_t leading_space_len(std::string_view s) {
  if (s.empty()) return 0;
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xe1 && b(1) == 0x9a && b(2) == 0x80) return 3;  // U+1680
  if (c == 0xe2 && b(1) == 0x80 &&
      ((b(2) >= 0x80 && b(2) <= 0x8a) || b(2) == 0xa8 || b(2) == 0xa9 || b(2) == 0xaf))
    return 3;                                               // U+2000..200A, 2028, 2029, 202F
  if (c == 0xe2 && b(1) == 0x81 && b(2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of the white-space character that ends `s`, or 0.
std::size_t trailing_space_len(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    std::string_view tail = s.substr(s.size() - n);
    if (leading_space_len(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = leading_space_len(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space_len(s)) s.remove_suffix(n);
  return s;
}

void append_json_string(std::string& out, std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0x0f];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// ---------------------------------------------------------------- strict reader

enum Field : unsigned {
  kUrl = 1u << 0,
  kName = 1u << 1,
  kValue = 1u << 2,
  kDomain = 1u << 3,
  kPath = 1u << 4,
  kSecure = 1u << 5,
  kHttpOnly = 1u << 6,
  kExpiration = 1u << 7,
  kSameSite = 1u << 8,
};
constexpr unsigned kRequiredFields =
    kName | kValue | kDomain | kPath | kSecure | kHttpOnly | kExpiration | kSameSite;

std::optional<Field> field_for_key(std::string_view key) {
  if (key == "url") return kUrl;
  if (key == "name") return kName;
  if (key == "value") return kValue;
  if (key == "domain") return kDomain;
  if (key == "path") return kPath;
  if (key == "secure") return kSecure;
  if (key == "httpOnly") return kHttpOnly;
  if (key == "expirationDate") return kExpiration;
  if (key == "sameSite") return kSameSite;
  return std::nullopt;
}

// Deeper files are refused: values of unknown members are skipped, but a file nesting without
// end is not one this program wrote.
constexpr int kMaxDepth = 64;

// Walks the parser's events and accepts exactly: one array of objects whose known members have
// the right JSON types, each known member at most once and every required one present. Values
// of unknown members are skipped whatever they hold. Any refusal stops the parse at once.
class CookieFileReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<StoredCookie> records;

  bool null() override { return scalar(Kind::Other); }
  bool boolean(bool v) override {
    bool_value_ = v;
    return scalar(Kind::Bool);
  }
  bool number_integer(number_integer_t v) override {
    int_value_ = v;
    return scalar(Kind::Int);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar(Kind::Other);
    }
    int_value_ = static_cast<std::int64_t>(v);
    return scalar(Kind::Int);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other); }
  bool string(string_t& v) override {
    string_value_ = &v;
    return scalar(Kind::String);
  }
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override {
    if (skip_depth_ > 0) return skip_deeper();
    if (depth_ == 1) {  // a record
      depth_ = 2;
      current_ = StoredCookie{};
      seen_ = 0;
      return true;
    }
    if (depth_ == 2 && pending_ == Pending::Unknown) {
      skip_depth_ = 1;
      pending_ = Pending::None;
      return true;
    }
    return false;
  }
  bool key(string_t& k) override {
    if (skip_depth_ > 0) return true;
    if (depth_ != 2) return false;
    auto field = field_for_key(k);
    if (!field) {
      pending_ = Pending::Unknown;
      return true;
    }
    if (seen_ & *field) return false;  // repeated
    seen_ |= *field;
    pending_ = Pending::Known;
    pending_field_ = *field;
    return true;
  }
  bool end_object() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (depth_ != 2 || (seen_ & kRequiredFields) != kRequiredFields) return false;
    records.push_back(std::move(current_));
    depth_ = 1;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skip_depth_ > 0) return skip_deeper();
    if (depth_ == 0 && !done_) {
      depth_ = 1;
      return true;
    }
    if (depth_ == 2 && pending_ == Pending::Unknown) {
      skip_depth_ = 1;
      pending_ = Pending::None;
      return true;
    }
    return false;
  }
  bool end_array() override {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    if (depth_ != 1) return false;
    depth_ = 0;
    done_ = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool complete() const { return done_; }

 private:
  enum class Kind { Bool, Int, String, Other };
  enum class Pending { None, Known, Unknown };

  // One level further into a skipped value; the record and the list make two more.
  bool skip_deeper() { return ++skip_depth_ + 2 <= kMaxDepth; }

  bool scalar(Kind kind) {
    if (skip_depth_ > 0) return true;
    if (depth_ != 2) return false;  // a scalar at the top or as an array element
    if (pending_ == Pending::Unknown) {
      pending_ = Pending::None;
      return true;
    }
    if (pending_ != Pending::Known) return false;
    pending_ = Pending::None;
    switch (pending_field_) {
      case kUrl:
        return take_string(kind, current_.url);
      case kName:
        return take_string(kind, current_.name);
      case kValue:
        return take_string(kind, current_.value);
      case kDomain:
        return take_string(kind, current_.domain);
      case kPath:
        return take_string(kind, current_.path);
      case kSameSite:
        return take_string(kind, current_.same_site);
      case kSecure:
        return take_bool(kind, current_.secure);
      case kHttpOnly:
        return take_bool(kind, current_.http_only);
      case kExpiration:
        if (kind != Kind::Int) return false;
        current_.expiration_date = int_value_;
        return true;
    }
    return false;
  }
  bool take_string(Kind kind, std::string& out) {
    if (kind != Kind::String) return false;
    out = std::move(*string_value_);
    return true;
  }
  bool take_bool(Kind kind, bool& out) {
    if (kind != Kind::Bool) return false;
    out = bool_value_;
    return true;
  }

  int depth_ = 0;  // 0: top level, 1: inside the array, 2: inside a record
  int skip_depth_ = 0;
  bool done_ = false;
  Pending pending_ = Pending::None;
  Field pending_field_ = kUrl;
  unsigned seen_ = 0;
  StoredCookie current_;
  bool bool_value_ = false;
  std::int64_t int_value_ = 0;
  string_t* string_value_ = nullptr;
};

// ---------------------------------------------------------------- files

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

// ---------------------------------------------------------------- rules

bool is_service_cookie_domain(std::string_view domain_or_host, const ServiceDomains& domains) {
  std::string host = ascii_lower(strip_leading_dots(domain_or_host));
  if (host.empty()) return false;
  for (std::string_view d : service_cookie_domains(domains)) {
    if (equals_or_is_under(host, d)) return true;
  }
  return false;
}

std::string normalise_cookie_domain(std::string_view domain, const ServiceDomains& domains) {
  std::string_view trimmed = trim_unicode_space(domain);
  if (trimmed.empty()) return std::string(trimmed);
  std::string lower = ascii_lower(trimmed);
  if (lower.front() == '.') return lower;
  for (std::string_view d : service_cookie_domains(domains)) {
    if (lower == d) return "." + lower;
  }
  return lower;
}

bool is_sign_in_cookie(std::string_view name) {
  return ascii_iequals(name, "X-CORVANE-WEBAUTH-TOKEN") ||
         ascii_iequals(name, "X-CORVANE-DS-WEB-SESSION-TOKEN");
}

std::string cookie_fingerprint(const std::vector<StoredCookie>& cookies) {
  std::vector<std::string> parts;
  parts.reserve(cookies.size());
  for (const auto& c : cookies) parts.push_back(c.name + "\n" + c.domain + "\n" + c.value);
  std::sort(parts.begin(), parts.end());
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\0';
    out += parts[i];
  }
  return out;
}

void normalise_for_restore(std::vector<StoredCookie>& cookies, std::int64_t now,
                           const ServiceDomains& domains) {
  if (now < 0) now = 0;
  for (auto& c : cookies) {
    c.domain = normalise_cookie_domain(c.domain, domains);
    if (c.path.empty()) c.path = "/";
    if (c.url.empty()) c.url = "https://" + std::string(strip_leading_dots(c.domain)) + c.path;
    if (c.expiration_date <= now) c.expiration_date = now + kRevivedCookieLifetime;
  }
}

bool holds_sign_in_cookie(const std::vector<StoredCookie>& cookies) {
  return std::any_of(cookies.begin(), cookies.end(),
                     [](const StoredCookie& c) { return is_sign_in_cookie(c.name); });
}

bool holds_china_sign_in(const std::vector<StoredCookie>& cookies, const ServiceDomains& domains) {
  const auto china_domains = china_cookie_domains(domains);
  for (const auto& c : cookies) {
    std::string host = ascii_lower(strip_leading_dots(c.domain));
    bool china = std::any_of(china_domains.begin(), china_domains.end(),
                             [&](std::string_view d) { return equals_or_is_under(host, d); });
    if (china && is_sign_in_cookie(c.name)) return true;
  }
  return false;
}

bool is_writable_cookie(const StoredCookie& c) {
  for (const std::string* text : {&c.url, &c.name, &c.value, &c.domain, &c.path, &c.same_site}) {
    if (!shell::is_valid_utf8(*text)) return false;
  }
  return true;
}

std::string printable_name(std::string_view name) {
  if (shell::is_valid_utf8(name)) return std::string(name);
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

shell::Result<std::string> serialise_cookies(const std::vector<StoredCookie>& cookies) {
  if (cookies.empty()) return std::string("[]");
  std::string out = "[";
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    const StoredCookie& c = cookies[i];
    const std::pair<const char*, const std::string*> texts[] = {
        {"url", &c.url},       {"name", &c.name}, {"value", &c.value},
        {"domain", &c.domain}, {"path", &c.path}, {"sameSite", &c.same_site}};
    for (const auto& [key, text] : texts) {
      if (!shell::is_valid_utf8(*text)) {
        return shell::err(std::string("cookie ") + key + " is not valid UTF-8");
      }
    }
    if (i > 0) out += ',';
    out += "\n  {\n    \"url\": ";
    append_json_string(out, c.url);
    out += ",\n    \"name\": ";
    append_json_string(out, c.name);
    out += ",\n    \"value\": ";
    append_json_string(out, c.value);
    out += ",\n    \"domain\": ";
    append_json_string(out, c.domain);
    out += ",\n    \"path\": ";
    append_json_string(out, c.path);
    out += ",\n    \"secure\": ";
    out += c.secure ? "true" : "false";
    out += ",\n    \"httpOnly\": ";
    out += c.http_only ? "true" : "false";
    out += ",\n    \"expirationDate\": ";
    out += std::to_string(c.expiration_date);
    out += ",\n    \"sameSite\": ";
    append_json_string(out, c.same_site);
    out += "\n  }";
  }
  out += "\n]";
  return out;
}

std::optional<std::vector<StoredCookie>> parse_cookies(std::string_view text) {
  // The parser would skip a byte-order mark; the file format has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  CookieFileReader reader;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok || !reader.complete()) return std::nullopt;
  return std::move(reader.records);
}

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
  // A web view that lost its sign-in cookies, or has not received them yet, never overwrites a
  // stored sign-in. Signing out empties the file through reset_cookie_file instead.
  if (auto current = load_stored_cookies(path);
      current && holds_sign_in_cookie(*current) && !holds_sign_in_cookie(cookies)) {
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
  // A record the file cannot hold is left out rather than blocking every later save.
  std::vector<StoredCookie> writable;
  writable.reserve(cookies.size());
  for (const auto& c : cookies) {
    if (is_writable_cookie(c)) {
      writable.push_back(c);
    } else if (skipped != nullptr) {
      skipped->push_back(c.name);
    }
  }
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
