/*
 * Chooses a language and then looks texts up in it. For the choice, environment values become a
 * list of locale names, choose_language reduces the list to one catalogue code, and
 * Language::named binds that code to a constant table. For the lookup, tr and tr_n search the
 * table by the English text and return a copy, which format can fill with values. A miss in either
 * stage falls back to English instead of failing.
 */
#include "base/i18n.h"

#include <algorithm>

#include "base/i18n_tables.h"
#include "base/text.h"

namespace shell {
namespace {

using i18n_tables::Catalogue;
using i18n_tables::Message;

// Binary search, so the table must stay sorted by id in byte order. For a missing text lower_bound
// stops at its neighbour or the end, hence the second test.
const Message* find_message(const Catalogue& c, std::string_view id) {
  const Message* end = c.messages + c.message_count;
  const Message* it = std::lower_bound(
      c.messages, end, id, [](const Message& m, std::string_view key) { return m.id < key; });
  return it != end && it->id == id ? it : nullptr;
}

const Catalogue* find_catalogue(std::string_view code) {
  for (std::size_t i = 0; i < i18n_tables::kCatalogueCount; ++i) {
    if (i18n_tables::kCatalogues[i].code == code) return &i18n_tables::kCatalogues[i];
  }
  return nullptr;
}

// A locale name split into its language, script and region, lower case / upper case as the
// codes are written: "zh_TW.UTF-8@x" -> zh, "", TW; "zh-Hant-HK" -> zh, Hant, HK.
struct LocaleName {
  std::string language;
  std::string script;
  std::string region;
};

// The first piece is the language, a four-letter piece before any region the script, the next one
// the region; what follows is dropped. The script comes out in lower case, so callers compare with
// "hant", not "Hant".
LocaleName split_locale(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  LocaleName out;
  std::size_t part = 0;
  while (!name.empty()) {
    const std::size_t cut = name.find_first_of("_-");
    std::string piece(name.substr(0, cut));
    name = cut == std::string_view::npos ? std::string_view() : name.substr(cut + 1);
    if (part == 0) {
      out.language = ascii_lower(piece);
    } else if (piece.size() == 4 && out.script.empty() && out.region.empty()) {
      out.script = ascii_lower(piece);
    } else if (out.region.empty()) {
      for (char& c : piece) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      out.region = piece;
    }
    ++part;
  }
  return out;
}

// "C.UTF-8" counts as "C". An empty name counts too, which posix_preferred_languages relies on
// when no locale variable is set.
bool is_c_locale(std::string_view name) {
  const std::string_view base = name.substr(0, name.find_first_of(".@"));
  return base.empty() || base == "C" || base == "POSIX";
}

}  // namespace

Language Language::named(std::string_view code) {
  Language l;
  l.catalogue_ = find_catalogue(code);
  return l;
}

std::string_view Language::code() const {
  return catalogue_ ? catalogue_->code : std::string_view("en");
}

std::string Language::html_lang() const {
  std::string out(code());
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

bool Language::right_to_left() const {
  const std::string language = split_locale(code()).language;
  for (std::string_view rtl : {"ar", "fa", "he", "ur", "ps", "sd", "ug", "yi", "dv", "ckb"}) {
    if (language == rtl) return true;
  }
  return false;
}

std::string Language::tr(std::string_view english) const {
  if (catalogue_) {
    if (const Message* m = find_message(*catalogue_, english); m && m->form_count > 0)
      return std::string(m->forms[0]);
  }
  return std::string(english);
}

std::string Language::tr_n(std::string_view singular, std::string_view plural,
                           unsigned long n) const {
  if (catalogue_) {
    if (const Message* m = find_message(*catalogue_, singular); m && m->form_count > 0) {
      std::size_t form = catalogue_->plural(n);
      // Keeps the index inside the stored forms: form 2 of 2 forms becomes 1. The test for
      // form_count above zero keeps the subtraction from wrapping.
      if (form >= m->form_count) form = m->form_count - 1;
      return std::string(m->forms[form]);
    }
  }
  return std::string(n == 1 ? singular : plural);
}

// One pass over the pattern. Values are copied out and not scanned again, so a '%' inside a file
// name stays as it is. "%2$s of %1$s" with a and b gives "b of a".
std::string format(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(pattern.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 >= pattern.size()) {
      out += c;
      continue;
    }
    if (pattern[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    if (pattern[i + 1] == 's') {
      if (next < values.size()) {
        out += *(values.begin() + next++);
      } else {
        out += "%s";
      }
      ++i;
      continue;
    }
    // %N$s
    std::size_t j = i + 1;
    std::size_t index = 0;
    // Reading stops once index reaches 100, so it stays below 1000 and cannot overflow however
    // many digits follow.
    while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && index < 100) {
      index = index * 10 + static_cast<std::size_t>(pattern[j] - '0');
      ++j;
    }
    if (j > i + 1 && j + 1 < pattern.size() && pattern[j] == '$' && pattern[j + 1] == 's' &&
        index >= 1 && index <= values.size()) {
      out += *(values.begin() + (index - 1));
      i = j + 1;
      continue;
    }
    // Not a directive: only the '%' goes out here, and the next turns copy what follows it.
    out += c;
  }
  return out;
}

std::vector<std::string> catalogue_codes() {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < i18n_tables::kCatalogueCount; ++i)
    out.emplace_back(i18n_tables::kCatalogues[i].code);
  return out;
}

std::string choose_language(const std::vector<std::string>& preferred) {
  for (const std::string& name : preferred) {
    if (name.empty()) continue;
    if (is_c_locale(name)) return "en";
    const LocaleName l = split_locale(name);
    if (l.language == "en") return "en";
    std::string code;
    if (l.language == "zh") {
      // A script outranks the region: "zh-Hans-TW" gives zh_CN, while "zh_HK" gives zh_TW.
      const bool traditional =
          l.script == "hant" ||
          (l.script.empty() && (l.region == "TW" || l.region == "HK" || l.region == "MO"));
      code = traditional ? "zh_TW" : "zh_CN";
    } else if (l.language == "pt") {
      code = "pt_BR";
    } else {
      // The region is dropped, so "de_AT" looks for "de". A catalogue whose own code has a region
      // needs a branch like the two above.
      code = l.language;
    }
    if (find_catalogue(code)) return code;
  }
  return "en";
}

std::vector<std::string> posix_preferred_languages(std::optional<std::string_view> language,
                                                   std::optional<std::string_view> lc_all,
                                                   std::optional<std::string_view> lc_messages,
                                                   std::optional<std::string_view> lang) {
  // An empty value counts as unset, as for the C library.
  auto set = [](const std::optional<std::string_view>& v) { return v && !v->empty(); };
  std::string_view locale;
  if (set(lc_all)) {
    locale = *lc_all;
  } else if (set(lc_messages)) {
    locale = *lc_messages;
  } else if (set(lang)) {
    locale = *lang;
  }
  if (is_c_locale(locale)) return {"C"};
  std::vector<std::string> out;
  if (set(language)) {
    std::string_view rest = *language;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      std::string_view item = rest.substr(0, colon);
      if (!item.empty()) out.emplace_back(item);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  // The locale goes last, as the fallback: LANGUAGE "fr::de" with LANG "nl_NL" gives fr, de,
  // nl_NL, the empty item skipped.
  out.emplace_back(locale);
  return out;
}

}  // namespace shell
