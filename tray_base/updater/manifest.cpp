/*
 * Turns the text of a release manifest into an update offer, or an error text the caller can show.
 * parse_manifest checks the JSON and fills a Manifest; judge_manifest then picks the download
 * entry by the keys from candidate_targets and compares the parsed version with the running one.
 * substitute_placeholders serves the earlier step, filling in the manifest address for the same
 * Target. The functions share no state, and failures come back as shell::Result values; the JSON
 * parser's exceptions are caught here.
 */
#include "tray_base/updater/manifest.h"

#include <nlohmann/json.hpp>

#include "base/platform.h"
#include "tray_base/updater/server_text.h"

namespace tray::updater {
namespace {

using shell::err;
using shell::error_of;
using Json = nlohmann::json;

// `from` must not be empty: an empty search text matches at every position and the loop would not
// end. The search resumes after the inserted text, so a value that contains `from` is not expanded
// again.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos)) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// Optional members: absent and null mean the same.
const Json* member(const Json& obj, const char* key) {
  // The returned pointer refers into `obj` and is valid only as long as `obj` lives unchanged.
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// Three outcomes: an error for a wrong type, an empty optional for an absent or null member,
// otherwise the text, which may be empty.
shell::Result<std::optional<std::string>> optional_string(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return err(std::string("invalid type for `") + key + "`: expected a string");
  return std::optional<std::string>(v->get<std::string>());
}

bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// `m` must be 1 to 12, since it indexes the table directly.
int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last: January and February belong to the
  // year before. For 1970-01-01 this gives y = 1969, era = 4, yoe = 369, doy = 306 and doe =
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Integer division rounds toward zero, so negative years are shifted first to round down.
  // January of year 0 becomes y = -1 and lands in era -1 with yoe = 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

Target build_target() {
  Target t;
  t.os = std::string(shell::system_name());
  // What a release of each system is shipped as.
  t.kind = t.os == "windows" ? "nsis" : "deb";
  t.arch = std::string(shell::cpu_architecture());
  return t;
}

std::vector<std::string> candidate_targets(std::string_view os, std::string_view arch,
                                           std::string_view kind) {
  std::string base = std::string(os) + "-" + std::string(arch);
  if (kind.empty()) return {base};
  // judge_manifest takes the first key it finds, so the order here is the order of preference.
  return {base + "-" + std::string(kind), base};
}

std::string substitute_placeholders(std::string url, std::string_view current_version,
                                    const Target& target) {
  // A named local, because `names` below holds only views and needs the text to outlive the loop.
  const std::string kind = target.kind.empty() ? "unknown" : target.kind;
  const std::pair<std::string_view, std::string_view> names[] = {
      {"current_version", current_version},
      {"target", target.os},
      {"arch", target.arch},
      {"bundle_type", kind}};
  // Values are inserted as they are, without percent-encoding. The encoded form is matched only
  // with upper-case hex digits.
  for (const auto& [name, value] : names) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return url;
}

// Reads left to right with the cursor `i`. `bad_char` decides which text fail() gives: it stays
// false when the input merely ran out, as in "2026-1", and is set when a character does not fit,
// as in "2026/01".
shell::Result<std::int64_t> parse_rfc3339(std::string_view s) {
  std::size_t i = 0;
  bool bad_char = false;
  auto digits = [&](std::size_t n) -> std::optional<int> {
    if (i + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') {
        bad_char = true;
        return std::nullopt;
      }
      v = v * 10 + (c - '0');
    }
    i += n;
    return v;
  };
  auto expect = [&](auto accept) -> bool {
    if (i >= s.size()) return false;
    if (!accept(s[i])) {
      bad_char = true;
      return false;
    }
    ++i;
    return true;
  };
  auto fail = [&]() -> shell::Result<std::int64_t> {
    return err(bad_char ? "input contains invalid characters" : "premature end of input");
  };
  auto is = [](char want) { return [want](char c) { return c == want; }; };

  auto year = digits(4);
  if (!year || !expect(is('-'))) return fail();
  auto month = digits(2);
  if (!month || !expect(is('-'))) return fail();
  auto day = digits(2);
  if (!day || !expect([](char c) { return c == 'T' || c == 't' || c == ' '; })) return fail();
  auto hour = digits(2);
  if (!hour || !expect(is(':'))) return fail();
  auto minute = digits(2);
  if (!minute || !expect(is(':'))) return fail();
  auto second = digits(2);
  if (!second) return fail();
  // A fraction needs at least one digit after the point, but its value is dropped: the result
  // counts whole seconds.
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) {
      if (i >= s.size()) return fail();
      bad_char = true;
      return fail();
    }
  }
  int offset_minutes = 0;
  if (i >= s.size()) return fail();
  if (s[i] == 'Z' || s[i] == 'z') {
    ++i;
  } else if (s[i] == '+' || s[i] == '-') {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    auto oh = digits(2);
    if (!oh || !expect(is(':'))) return fail();
    auto om = digits(2);
    if (!om) return fail();
    if (*oh > 23 || *om > 59) return err("input is out of range");
    offset_minutes = sign * (*oh * 60 + *om);
  } else {
    bad_char = true;
    return fail();
  }
  if (i != s.size()) return err("trailing input");
  // The month is tested before days_in_month is called, which relies on it being in range.
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 60)
    return err("input is out of range");
  // A leap second (":60") counts as the last second of its minute.
  const int sec = *second == 60 ? 59 : *second;
  // Local time minus the offset gives UTC: "2026-01-02T03:04:05+01:00" is day 20455, so 1767312000
  // + 11045 - 3600 = 1767319445.
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + sec -
         offset_minutes * 60;
}

shell::Result<Manifest> parse_manifest(std::string_view body) {
  Json doc;
  try {
    doc = Json::parse(body);
  } catch (const Json::exception& e) {
    std::string what = e.what();
    // nlohmann prefixes its messages with "[json.exception.<kind>.<id>] ".
    if (auto end = what.find("] ");
        what.rfind("[json.exception", 0) == 0 && end != std::string::npos)
      what.erase(0, end + 2);
    // The parser's message can quote parts of the body, so it is escaped and shortened like other
    // server text.
    return err("the update manifest is not valid JSON: " + shown_server_text(what));
  }
  if (!doc.is_object()) return err("the update manifest is not a JSON object");

  Manifest m;
  const Json* version = member(doc, "version");
  // `name` is also used when `version` is present but null.
  if (!version) version = member(doc, "name");
  if (!version) return err("the `version` field was not set on the updater response");
  if (!version->is_string()) return err("invalid type for `version`: expected a string");
  m.version = version->get<std::string>();
  // Release tags are often written "v1.2.3"; the "v" is not part of the version.
  if (!m.version.empty() && m.version[0] == 'v') m.version.erase(0, 1);
  // Both forms are kept: the text goes into the offer, the parsed one is what judge_manifest
  // compares.
  auto parsed = shell::SemVer::parse(m.version);
  if (!parsed) return err("invalid value for `version`: " + parsed.error());
  m.parsed_version = *parsed;

  auto notes = optional_string(doc, "notes");
  if (!notes) return error_of(notes);
  m.notes = *notes;

  auto pub_date = optional_string(doc, "pub_date");
  if (!pub_date) return error_of(pub_date);
  if (*pub_date) {
    // The date is parsed only to check it; the manifest keeps the text as published.
    if (auto t = parse_rfc3339(**pub_date); !t)
      return err("invalid value for `pub_date`: " + t.error());
    m.pub_date = *pub_date;
  }

  // When `platforms` is present, the top-level `url` and `signature` are not read at all.
  if (const Json* platforms = member(doc, "platforms")) {
    if (!platforms->is_object()) return err("invalid type for `platforms`: expected an object");
    std::map<std::string, PlatformEntry> entries;
    // Entries for other systems are checked too, so one malformed entry refuses the whole
    // manifest.
    for (const auto& [key, value] : platforms->items()) {
      if (!value.is_object())
        return err("invalid type for platform `" + shown_server_text(key) +
                   "`: expected an object");
      PlatformEntry entry;
      for (auto [field, out] : {std::pair{"url", &entry.url}, {"signature", &entry.signature}}) {
        // Looked up with find rather than member(), so a null here is reported as a wrong type,
        // not as a missing field.
        auto it = value.find(field);
        if (it == value.end())
          return err(std::string("the `") + field + "` field was not set on platform `" +
                     shown_server_text(key) + "`");
        if (!it->is_string())
          return err(std::string("invalid type for `") + field + "` of platform `" +
                     shown_server_text(key) + "`: expected a string");
        *out = it->get<std::string>();
      }
      entries.emplace(key, std::move(entry));
    }
    // An empty object still sets the member; judge_manifest then reports that no platform was
    // found instead of using `url`.
    m.platforms = std::move(entries);
  } else {
    auto url = optional_string(doc, "url");
    if (!url) return error_of(url);
    if (!*url) return err("the `url` field was not set on the updater response");
    auto signature = optional_string(doc, "signature");
    if (!signature) return error_of(signature);
    if (!*signature) return err("the `signature` field was not set on the updater response");
    m.url = **url;
    m.signature = **signature;
  }
  return m;
}

shell::Result<std::optional<UpdateOffer>> judge_manifest(const Manifest& manifest,
                                                         const shell::SemVer& running,
                                                         const std::vector<std::string>& targets) {
  UpdateOffer offer;
  offer.version = manifest.version;
  offer.notes = manifest.notes;
  offer.date = manifest.pub_date;
  if (manifest.platforms) {
    const PlatformEntry* found = nullptr;
    for (const auto& key : targets) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        // Points into `manifest`, which outlives this use; the strings are copied into the offer
        // below.
        found = &it->second;
        break;
      }
    }
    if (!found) {
      std::string names;
      for (const auto& key : targets) names += (names.empty() ? "" : ", ") + key;
      return err("None of the fallback platforms `" + names +
                 "` were found in the response `platforms` object");
    }
    offer.download_url = found->url;
    offer.signature = found->signature;
  } else {
    offer.download_url = manifest.url;
    offer.signature = manifest.signature;
  }
  // An equal version also yields the empty optional, which is a success without an offer, not an
  // error.
  if (shell::compare(manifest.parsed_version, running) <= 0) return std::optional<UpdateOffer>();
  return std::optional<UpdateOffer>(std::move(offer));
}

}  // namespace tray::updater
