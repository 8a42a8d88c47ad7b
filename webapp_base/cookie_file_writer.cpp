// The byte-exact writer of cookies.json.
#include "webapp_base/cookie_store.h"

#include "base/text.h"

namespace webapp {
namespace {

// Turns a list of cookie records into the exact text of the cookie file, built up in one string.
// Each record is first checked for valid UTF-8 and then appended field by field in a fixed order
// and indentation, with its texts going through the escaper. The escaper copies bytes from 0x80 up
// unchanged, so it relies on that check having run first.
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

}  // namespace

shell::Result<std::string> serialise_cookies(const std::vector<StoredCookie>& cookies) {
  // The loop's layout would put a line break between the brackets; an empty list is the same "[]"
  // that reset_cookie_file_at writes.
  if (cookies.empty()) return std::string("[]");
  std::string out = "[";
  for (std::size_t i = 0; i < cookies.size(); ++i) {
    const StoredCookie& c = cookies[i];
    const std::pair<const char*, const std::string*> texts[] = {
        {"url", &c.url},       {"name", &c.name}, {"value", &c.value},
        {"domain", &c.domain}, {"path", &c.path}, {"sameSite", &c.same_site}};
    // One bad text fails the whole list, which is why persist_cookies_at filters with
    // is_writable_cookie beforehand.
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

}  // namespace webapp
