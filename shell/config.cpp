#include "shell/config.h"

#include <algorithm>
#include <charconv>

namespace shell {
namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    out.push_back(s.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

Result<std::uint64_t> parse_number(std::string_view s, const char* what) {
  if (!is_digits(s)) return err(std::string("invalid ") + what + " version number");
  if (s.size() > 1 && s[0] == '0')
    return err(std::string("invalid leading zero in ") + what + " version number");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size())
    return err(std::string("value of ") + what + " version number exceeds u64::MAX");
  return v;
}

Status check_identifiers(std::string_view s, const char* what, bool numeric_no_leading_zero) {
  for (auto id : split_dots(s)) {
    if (id.empty()) return err(std::string("empty identifier segment in ") + what);
    if (!std::all_of(id.begin(), id.end(), is_ident_char))
      return err(std::string("unexpected character in ") + what);
    if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0')
      return err(std::string("invalid leading zero in ") + what + " identifier");
  }
  return {};
}

// Compares two dot-separated identifier lists. Numeric identifiers compare by value (then by
// length, so "01" > "1"), numeric ones rank below alphanumeric ones, others by bytes.
int compare_identifiers(std::string_view a, std::string_view b) {
  auto ia = split_dots(a);
  auto ib = split_dots(b);
  for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i) {
    bool na = is_digits(ia[i]), nb = is_digits(ib[i]);
    if (na && nb) {
      auto ta = ia[i].substr(std::min(ia[i].find_first_not_of('0'), ia[i].size() - 1));
      auto tb = ib[i].substr(std::min(ib[i].find_first_not_of('0'), ib[i].size() - 1));
      if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
      if (int c = ta.compare(tb); c != 0) return c < 0 ? -1 : 1;
      if (ia[i].size() != ib[i].size()) return ia[i].size() < ib[i].size() ? -1 : 1;
    } else if (na != nb) {
      return na ? -1 : 1;
    } else if (int c = ia[i].compare(ib[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  if (ia.size() != ib.size()) return ia.size() < ib.size() ? -1 : 1;
  return 0;
}

}  // namespace

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return err("empty string, expected a semver version");
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
    if (auto s = check_identifiers(v.build, "build metadata", false); !s) return error_of(s);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (auto s = check_identifiers(v.pre, "pre-release", true); !s) return error_of(s);
  }
  auto parts = split_dots(core);
  if (parts.size() != 3) return err("unexpected end of input while parsing version");
  auto ma = parse_number(parts[0], "major");
  if (!ma) return error_of(ma);
  auto mi = parse_number(parts[1], "minor");
  if (!mi) return error_of(mi);
  auto pa = parse_number(parts[2], "patch");
  if (!pa) return error_of(pa);
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.pre != b.pre) {
    if (a.pre.empty()) return 1;  // a release ranks above its pre-releases
    if (b.pre.empty()) return -1;
    if (int c = compare_identifiers(a.pre, b.pre); c != 0) return c;
  }
  // Build metadata ranks last: a rebuild "2.0.6+build.5" is newer than "2.0.6", and two builds
  // compare their identifiers as pre-releases do.
  if (a.build != b.build) {
    if (a.build.empty()) return -1;
    if (b.build.empty()) return 1;
    return compare_identifiers(a.build, b.build);
  }
  return 0;
}

std::string_view page_asset_for(const BuildConfig& config, std::string_view request_path) {
  std::string path(request_path);
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  auto find = [&](const std::string& p) -> const std::string* {
    auto it = config.page_assets.find(p);
    return it == config.page_assets.end() ? nullptr : &it->second;
  };
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  for (const std::string& candidate :
       {path, trimmed + ".html", (trimmed == "/" ? std::string() : trimmed) + "/index.html",
        std::string("/index.html")}) {
    if (const auto* a = find(candidate)) return *a;
  }
  return {};
}

}  // namespace shell
