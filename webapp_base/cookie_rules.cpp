// The rules over cookie records: which domains are the service's, which cookies carry the
// sign-in, the identity of a set, the repair before a restore, and what the file can hold.
#include "webapp_base/cookie_store.h"

#include <algorithm>
#include <array>

#include "base/text.h"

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

// Removes every leading dot, so "..a.com" gives "a.com" and "..." gives an empty view. The result
// points into the caller's text.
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
  // U+0085 and U+00A0, the two-byte spaces.
  if (c == 0xc2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xa0)) return 2;
  // The tests below read b(1) and b(2), so shorter input has to stop here.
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
    // The character must fill the whole tail. With a tail such as " ab" the leading length is 1,
    // not 3, so a space further in is not taken for one at the end.
    if (leading_space_len(tail) == n) return n;
  }
  return 0;
}

std::string_view trim_unicode_space(std::string_view s) {
  while (std::size_t n = leading_space_len(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_space_len(s)) s.remove_suffix(n);
  return s;
}

}  // namespace

// ---------------------------------------------------------------- rules

bool is_service_cookie_domain(std::string_view domain_or_host, const ServiceDomains& domains) {
  std::string host = ascii_lower(strip_leading_dots(domain_or_host));
  // Text made only of dots names no host.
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
  // A domain that already has its dot is returned before the loop, so it never gains a second one.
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

// Sorting makes the result independent of the order in which cookies arrive, while duplicates
// still count. Path, expiry and flags are not part of it, so persist_cookies_at treats a set that
// differs only in those as unchanged. An empty list gives an empty string, the same value the
// record holds after a reset.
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

// The order of the repairs matters: the url is built from the domain and path, so both must be
// settled first.
void normalise_for_restore(std::vector<StoredCookie>& cookies, std::int64_t now,
                           const ServiceDomains& domains) {
  // A clock before 1970 counts as 0, so a revived expiry is always later than 1970.
  if (now < 0) now = 0;
  for (auto& c : cookies) {
    c.domain = normalise_cookie_domain(c.domain, domains);
    // Appended, not assigned: GCC 12 reports a false -Wrestrict for the assignment at -O3.
    if (c.path.empty()) c.path.push_back('/');
    if (c.url.empty()) c.url = "https://" + std::string(strip_leading_dots(c.domain)) + c.path;
    // An expiry of 0 or exactly now counts as expired too. With now at 1700000000 it becomes
    // 1715552000; a later expiry stays as it is.
    if (c.expiration_date <= now) c.expiration_date = now + kRevivedCookieLifetime;
  }
}

// Looks at names alone, whatever the domain. persist_cookies_at uses it on both the stored and the
// new list to decide whether a save would drop a sign-in.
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
    // Both conditions must hold for the same record; a sign-in cookie on another domain beside an
    // unrelated China-mainland cookie does not count.
    if (china && is_sign_in_cookie(c.name)) return true;
  }
  return false;
}

// Covers the same six texts that serialise_cookies checks. A text checked there but not here would
// let one record fail the whole save instead of being left out.
bool is_writable_cookie(const StoredCookie& c) {
  for (const std::string* text : {&c.url, &c.name, &c.value, &c.domain, &c.path, &c.same_site}) {
    if (!shell::is_valid_utf8(*text)) return false;
  }
  return true;
}

// A valid name comes back unchanged. In an invalid one every byte from 0x80 up is escaped, even
// those of well-formed characters, so the result is plain ASCII: the single byte 0xff turns into
// the four characters \xff.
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

}  // namespace webapp
