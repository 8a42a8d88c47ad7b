// The texts the program shows a person, in the person's language. The English texts are the
// keys; a Language looks them up in the catalogues built into the program from po/*.po, and
// the English text stands where a catalogue has no entry. Log lines are never translated.
//
// Marking: every shown text is written at its place as `lang.tr("...")` (or `tr_n` for a
// count), which is what tools/i18n/update_pot.sh extracts into po/zelvio-drive.pot. Values put
// into a text (file names, versions, the product's name, error texts) go in through %s
// directives with `format`, never translated themselves.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

namespace i18n_tables {
struct Catalogue;
}

// Marks a text for the catalogues where it is written, to be looked up later where it is shown
// (`Language::tr` of the same text).
constexpr const char* tr_mark(const char* english) {
  return english;
}

class Language {
 public:
  // English: every text as written.
  Language() = default;
  // The catalogue named `code` ("de", "zh_CN", ...; see catalogue_codes), else English.
  static Language named(std::string_view code);

  // "en" for English, else the catalogue's code.
  std::string_view code() const;
  // The code in the form of an HTML lang attribute: "en", "de", "zh-CN", "pt-BR".
  std::string html_lang() const;
  // Whether the language is written from right to left ("rtl" for a page's dir attribute).
  bool right_to_left() const;

  std::string tr(std::string_view english) const;
  // The form for `n` of a text with a count, by the catalogue's plural rule; English: singular
  // for 1, plural otherwise.
  std::string tr_n(std::string_view singular, std::string_view plural, unsigned long n) const;

 private:
  const i18n_tables::Catalogue* catalogue_ = nullptr;
};

// Puts `values` into a translated pattern: each "%s" takes the next value, "%N$s" the Nth (as
// a translation may reorder them), "%%" is one "%". Directives without a value stay as written.
std::string format(std::string_view pattern, std::initializer_list<std::string_view> values);

// The codes of the catalogues built in.
std::vector<std::string> catalogue_codes();

// The catalogue for the first of `preferred` (most wanted first) that one serves: a locale name
// ("de_AT.UTF-8", "zh_TW", "pt", "ja-JP", "zh-Hant-HK"), matched on its language with the
// usual fallbacks (Traditional Chinese for zh_TW/zh_HK/zh_MO and the Hant script, Simplified
// for other Chinese, Brazilian Portuguese for every Portuguese, the language itself for a
// region of it). "en", "C" and "POSIX" choose English; so does a list nobody serves. Returns a
// code as catalogue_codes gives it, or "en".
std::string choose_language(const std::vector<std::string>& preferred);

// The languages a POSIX desktop asks for, from its environment's values (absent: unset), as
// the C library reads them: the locale of messages is LC_ALL, else LC_MESSAGES, else LANG;
// LANGUAGE (a colon-separated list) comes first, unless that locale is "C"/"POSIX" or unset,
// which mean the untranslated texts.
std::vector<std::string> posix_preferred_languages(std::optional<std::string_view> language,
                                                   std::optional<std::string_view> lc_all,
                                                   std::optional<std::string_view> lc_messages,
                                                   std::optional<std::string_view> lang);

// The user's interface languages, most wanted first: on Windows the user's preferred UI
// languages ("de-DE"), elsewhere posix_preferred_languages over the process's environment.
// Defined in platform.cpp / platform_windows.cpp.
std::vector<std::string> preferred_languages();

}  // namespace shell
