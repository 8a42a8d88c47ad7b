// The rules every shell backend shares, as values: schemes, the opener's admission, first-page
// and error-page addresses, and the window's shortcut keys. (How the backends apply them is
// checked by tests/contract.)
#include "shell/seam/backend_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "base/text.h"

namespace {

// Every row pairs one key press with the shortcut it should give, and std::nullopt stands for a
// key left to the page. Plus is the one character expected to tolerate Shift, since some layouts
// need Shift to type it; Ctrl+Shift with minus, 0 or R therefore belongs to the page.
TEST(BackendRules, OneTableOfShortcutKeysForEveryBackend) {
  using shell::KeyPress;
  using shell::Shortcut;
  // These initialisers are positional, in the order Ctrl, Shift, Alt, Super-like key. Reordering
  // the bool fields of KeyModifiers would still compile but would change what the rows below mean.
  constexpr shell::KeyModifiers none{}, ctrl{true}, shift{false, true}, alt{false, false, true};
  constexpr shell::KeyModifiers ctrl_shift{true, true}, ctrl_alt{true, false, true};
  constexpr shell::KeyModifiers ctrl_super{true, false, false, true};
  // A KeyPress takes a character, a function-key number, a keypad flag and the modifiers. typed
  // and keypad leave the number 0 and function leaves the character 0, so a press carries one or
  // the other. typed(0, ctrl) carries neither, which is how the arrow row is made.
  auto typed = [](char32_t c, shell::KeyModifiers m) { return KeyPress{c, 0, false, m}; };
  auto keypad = [](char32_t c, shell::KeyModifiers m) { return KeyPress{c, 0, true, m}; };
  auto function = [](int n, shell::KeyModifiers m) { return KeyPress{0, n, false, m}; };
  const struct {
    const char* name;
    KeyPress key;
    std::optional<Shortcut> expected;
  } cases[] = {
      {"Ctrl+R", typed(U'r', ctrl), Shortcut::Refresh},
      {"F5", function(5, none), Shortcut::Refresh},
      {"Ctrl+W", typed(U'w', ctrl), Shortcut::Close},
      {"Ctrl+Q", typed(U'q', ctrl), Shortcut::Quit},
      {"Ctrl+=", typed(U'=', ctrl), Shortcut::ZoomIn},
      {"Ctrl+Plus, typed with Shift", typed(U'+', ctrl_shift), Shortcut::ZoomIn},
      {"Ctrl+Plus, its own key", typed(U'+', ctrl), Shortcut::ZoomIn},
      {"Ctrl+=, typed with Shift", typed(U'=', ctrl_shift), Shortcut::ZoomIn},
      {"Ctrl+keypad Plus", keypad(U'+', ctrl), Shortcut::ZoomIn},
      {"Ctrl+Minus", typed(U'-', ctrl), Shortcut::ZoomOut},
      {"Ctrl+keypad Minus", keypad(U'-', ctrl), Shortcut::ZoomOut},
      {"Ctrl+0", typed(U'0', ctrl), Shortcut::ZoomReset},
      {"Ctrl+keypad 0", keypad(U'0', ctrl), Shortcut::ZoomReset},
      {"F11", function(11, none), Shortcut::FullScreen},
      // The page's: without Ctrl, with Shift where the character does not need it, with Alt or
      // a Super-like key, other letters and function keys.
      {"R", typed(U'r', none), std::nullopt},
      {"Ctrl+Shift+R", typed(U'r', ctrl_shift), std::nullopt},
      {"Ctrl+Shift+Minus", typed(U'-', ctrl_shift), std::nullopt},
      {"Ctrl+Shift+0", typed(U'0', ctrl_shift), std::nullopt},
      {"Ctrl+Alt+R", typed(U'r', ctrl_alt), std::nullopt},
      {"Ctrl+Super+R", typed(U'r', ctrl_super), std::nullopt},
      {"Ctrl+Alt+Plus", typed(U'+', ctrl_alt), std::nullopt},
      {"Shift+F5", function(5, shift), std::nullopt},
      {"Alt+F5", function(5, alt), std::nullopt},
      {"Ctrl+F5", function(5, ctrl), std::nullopt},
      {"Ctrl+Alt+F11", function(11, ctrl_alt), std::nullopt},
      {"F4", function(4, none), std::nullopt},
      {"Ctrl+A", typed(U'a', ctrl), std::nullopt},
      {"Ctrl+C", typed(U'c', ctrl), std::nullopt},
      {"Ctrl+V", typed(U'v', ctrl), std::nullopt},
      {"Ctrl+1", typed(U'1', ctrl), std::nullopt},
      {"Ctrl+Cyrillic ka (the R key of a Russian layout)", typed(U'\u043a', ctrl), std::nullopt},
      {"Ctrl+a key that types nothing (an arrow)", typed(0, ctrl), std::nullopt},
      {"Plus", typed(U'+', none), std::nullopt},
  };
  // The row's name is streamed into the failure text, because the key alone would not tell which
  // row broke.
  for (const auto& c : cases) EXPECT_EQ(shell::shortcut_for_key(c.key), c.expected) << c.name;
}

// The scheme is expected in lower case, taken from before the first colon. It must start with an
// ASCII letter and may go on with letters, digits, plus, minus and dot, so "a1.b-c:rest" gives
// "a1.b-c" while "1http:" gives nothing.
TEST(BackendRules, SchemeOfAnAddress) {
  struct Case {
    const char* address;
    // No scheme is std::nullopt and not an empty string, so ":nothing-before" must not come back
    // as a scheme of length zero. The leading-space row shows that the address is not trimmed
    // first.
    std::optional<std::string> scheme;
  } cases[] = {
      {"https://www.zelvio.com/", "https"},
      {"HTTP://x.test", "http"},
      {"MailTo:a@b.test", "mailto"},
      {"tel:+1", "tel"},
      {"about:blank#blocked", "about"},
      {"zelvio://app/index.html", "zelvio"},
      {"svn+ssh://host/repo", "svn+ssh"},
      {"a1.b-c:rest", "a1.b-c"},
      {"index.html", std::nullopt},
      {"/index.html", std::nullopt},
      {"no scheme at all", std::nullopt},
      {"", std::nullopt},
      {":nothing-before", std::nullopt},
      {"1http://digit-first", std::nullopt},
      {" https://leading-space", std::nullopt},
      {"ht tp://space-inside", std::nullopt},
      {"https//missing-colon", std::nullopt},
      {"caf\xc3\xa9:non-ascii", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::url_scheme(c.address), c.scheme) << c.address;
}

// opener_allows judges the address by itself. opener_admits adds whether the plug-in is registered
// and answers with a status whose error text is compared word for word here, so rewording a
// message means changing this test too.
TEST(BackendRules, OpenerAdmitsOnlyWebMailAndPhoneAddresses) {
  for (const char* url :
       {"https://www.zelvio.com/", "HTTP://x.test", "mailto:a@b.test", "tel:+1"}) {
    EXPECT_TRUE(shell::opener_allows(url)) << url;
    EXPECT_TRUE(shell::opener_admits(true, url).ok()) << url;
    // The same addresses passed just above, so the missing plug-in is the one reason left for this
    // refusal.
    EXPECT_EQ(shell::opener_admits(false, url).error(), "the opener plug-in is not registered");
  }
  // "https" has no colon and so no scheme, and "httpx" would pass a check that compared only the
  // first letters. The app's own zelvio scheme is refused here although a web view loads it.
  for (const char* url :
       {"ftp://example.test/file", "file:///etc/passwd", "javascript:alert(1)", "about:blank",
        "zelvio://app/index.html", "https", "httpx://x.test", "no scheme at all", ""}) {
    EXPECT_FALSE(shell::opener_allows(url)) << url;
    // The message quotes the address exactly as given. For the empty address it therefore ends in
    // a pair of quotes with nothing between them.
    EXPECT_EQ(shell::opener_admits(true, url).error(),
              "not allowed to open \"" + std::string(url) + "\"");
  }
}

// The schemes a web view loads; every other one is cancelled before it starts.
TEST(BackendRules, WebViewLoadsOnlyItsOwnSchemes) {
  // This list differs from the opener's: about, data, blob and zelvio load here, while mailto,
  // which the opener admits, does not. "zelvio-other" and "httpsx" begin with a permitted name and
  // must still fail, so the whole scheme has to be compared.
  struct Case {
    const char* url;
    bool loads;
  } cases[] = {
      {"https://www.zelvio.test/drive", true},
      {"HTTP://www.zelvio.test/", true},
      {"zelvio://app/index.html", true},
      {"about:blank", true},
      {"data:text/html,<p>x</p>", true},
      {"blob:https://www.zelvio.test/0b5c", true},
      {"search-ms:query=x&crumb=location:\\\\host\\share", false},
      {"ms-msdt:/id PCWDiagnostic", false},
      {"file:///C:/Windows/win.ini", false},
      {"mailto:someone@zelvio.test", false},
      {"javascript:alert(1)", false},
      {"zelvio-other://app/", false},
      {"httpsx://x.test", false},
      {"no scheme at all", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::web_view_loads_scheme(c.url), c.loads) << c.url;
}

TEST(BackendRules, FirstPageAddress) {
  struct Case {
    const char* first_page;
    const char* address;
  } cases[] = {
      {"index.html", "zelvio://app/index.html"},
      {"/index.html", "zelvio://app/index.html"},
      {"//pages/a.html", "zelvio://app/pages/a.html"},
      {"", "zelvio://app/"},
      {"https://x.test/a", "https://x.test/a"},
      {"about:blank", "about:blank"},
      {"zelvio://app/other.html", "zelvio://app/other.html"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::first_page_address(c.first_page), c.address) << c.first_page;
}

// A script for the top frame only, as an engine that runs document-start scripts in every frame
// is given it: the script whole, inside the one check.
TEST(BackendRules, TopFrameOnlyScriptWrapsTheScriptWhole) {
  // The script ends in a line comment on purpose. Without the newline put before the closing
  // brace, "// b" would swallow the brace and the whole script would fail to parse.
  EXPECT_EQ(shell::top_frame_only_script("a();\n// b"),
            "if (window.top === window) {\na();\n// b\n}");
  // An empty script still gets both newlines, which leaves one blank line between the braces.
  EXPECT_EQ(shell::top_frame_only_script(""), "if (window.top === window) {\n\n}");
}

// The error page reads its kind, reason and retry address back from its own address: every
// value arrives whole, whatever characters it holds (which of them the page offers to retry is
// the page's own rule, checked in the engine: tests/engine/error_page_test.cpp).
TEST(BackendRules, ErrorPageAddressCarriesItsValuesWhole) {
  // Takes an address apart independently of the code that built it: cut at the first '?', split at
  // '&', then split each pair at its first '='. A separator left unescaped in a value shows up as
  // a wrong map. "a & b = c?" written raw would end the reason at "a " and add a fourth key, " b
  // ".
  auto query_of = [](const std::string& address) {
    std::map<std::string, std::string> values;
    const auto q = address.find('?');
    // An address without a query gives an empty map, so the count of three below fails cleanly.
    if (q == std::string::npos) return values;
    std::string rest = address.substr(q + 1);
    while (!rest.empty()) {
      const auto amp = rest.find('&');
      const std::string pair = rest.substr(0, amp);
      const auto eq = pair.find('=');
      // Keys are used as they stand and values are percent-decoded. A pair without '=' becomes a
      // key with an empty value, because substr(0, npos) takes the whole pair. A repeated key
      // would overwrite the earlier one.
      values[pair.substr(0, eq)] =
          eq == std::string::npos ? "" : shell::percent_decoded(pair.substr(eq + 1));
      // substr(0, npos) above has already taken the last pair whole, so an empty rest ends the
      // loop here.
      rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
    }
    return values;
  };
  const struct {
    shell::LoadFailure::Kind kind;
    std::string retry;
    std::string reason;
    const char* kind_text;
  } cases[] = {
      {shell::LoadFailure::Kind::Unreachable, "https://www.zelvio.com/drive?a=1&b=%20#top",
       "The server refused the connection.", "unreachable"},
      {shell::LoadFailure::Kind::NotSecure, "HTTP://127.0.0.1:8080/index.html",
       "The connection is not secure.", "not-secure"},
      {shell::LoadFailure::Kind::Unreachable, "file:///etc/passwd", "a & b = c?", "unreachable"},
      {shell::LoadFailure::Kind::Unreachable, "javascript:document.title='retried'",
       "Caf\u00e9 \u6587\u4ef6", "unreachable"},
      {shell::LoadFailure::Kind::Unreachable, "zelvio://app/index.html", "", "unreachable"},
      {shell::LoadFailure::Kind::Unreachable, "", "failed", "unreachable"},
  };
  for (const auto& c : cases) {
    // The trace adds the retry address to every failure in this round, since the checks on single
    // values do not print the address.
    SCOPED_TRACE("retry=" + c.retry);
    shell::LoadFailure failure;
    failure.kind = c.kind;
    failure.url = c.retry;
    failure.reason = c.reason;
    const std::string address = shell::error_page_address(failure);
    EXPECT_TRUE(shell::is_error_page_address(address)) << address;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(address.rfind("zelvio://app/error.html?", 0), 0u) << address;
    const auto values = query_of(address);
    // Exactly three values are expected even when the reason or the retry address is empty: an
    // empty value is still sent as a key. Together with the lookups below this also rules out
    // extra keys.
    EXPECT_EQ(values.size(), 3u) << address;
    EXPECT_EQ(values.count("kind") ? values.at("kind") : "<none>", c.kind_text);
    EXPECT_EQ(values.count("reason") ? values.at("reason") : "<none>", c.reason);
    EXPECT_EQ(values.count("retry") ? values.at("retry") : "<none>", c.retry);
  }
}

}  // namespace
