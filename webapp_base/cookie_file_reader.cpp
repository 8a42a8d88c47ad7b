// The strict reader of cookies.json: one array of records, each known member once and of its
// type, every required one present, nothing nested deeper than 64 levels.
#include "webapp_base/cookie_store.h"

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace webapp {
namespace {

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

}  // namespace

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

}  // namespace webapp
