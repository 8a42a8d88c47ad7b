/*
 * Checks how cookies are judged, written as JSON, read back and saved to disk. The first tests
 * call the rules and the format directly on values. The file tests run on a scratch folder and
 * pass a PersistedFingerprint to each save; it remembers the last set written, so an unchanged set
 * is skipped. Many of them put "marker" in the file after a save and look whether the next save
 * replaced it. The last two kill a writer process and run several savers at once, expecting a
 * reader to find one whole list each time.
 */
#include "webapp_base/cookie_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "common/cookies.h"
#include "common/files.h"
#include "common/product.h"
#include "common/scratch.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::stored_cookie;
using test_support::write_file;
using webapp::StoredCookie;

// Makes a cookie under one of the names is_sign_in_cookie accepts. Tests about the China site pass
// a .cn domain instead of the default.
StoredCookie sign_in(std::string value, std::string domain = ".zelvio.com") {
  return stored_cookie("X-CORVANE-WEBAUTH-TOKEN", std::move(value), std::move(domain));
}

// ---------------------------------------------------------------- domain and name rules

TEST(CookieRules, ServiceCookieDomains) {
  // Leading dots and letter case do not matter, and a match has to begin at a dot:
  // "account.corvane.com" belongs to the service, "notzelvio.com" does not. "zelvio.com.evil.org"
  // shows that the service's name must end the host, not merely occur in it.
  struct Case {
    const char* text;
    bool expected;
  } cases[] = {
      {"zelvio.com", true},
      {".zelvio.com", true},
      {"...WWW.Zelvio.COM", true},
      {"account.corvane.com", true},
      {"corvane.com.cn", true},
      {"x.zelvio.com.cn", true},
      {"notzelvio.com", false},
      {"zelvio.com.evil.org", false},
      {"example.org", false},
      {"", false},
      {"...", false},
      {"zelvio.co", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(webapp::is_service_cookie_domain(c.text, test_product::domains()), c.expected)
        << c.text;
}

TEST(CookieRules, NormaliseDomain) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  .ZELVIO.com\t", ".zelvio.com"},
      {"zelvio.com", ".zelvio.com"},
      {"Corvane.com.CN", ".corvane.com.cn"},
      {"www.zelvio.com", "www.zelvio.com"},
      {"", ""},
      {"   ", ""},
      {"\xC2\xA0"
       "zelvio.com"
       "\xE3\x80\x80",
       ".zelvio.com"},  // no-break and ideographic spaces
      {"example.org", "example.org"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(webapp::normalise_cookie_domain(c.in, test_product::domains()), c.out) << c.in;
}

TEST(CookieRules, TheDomainsHandedInDecide) {
  // The fields are positional: bare domains and www hosts first, then two more domains. The checks
  // below need the last one, example.org.cn, to count as a China domain.
  const webapp::ServiceDomains other{"example.net",    "www.example.net", "example.cn",
                                     "www.example.cn", "example.org",     "example.org.cn"};
  EXPECT_TRUE(webapp::is_service_cookie_domain("id.example.org", other));
  EXPECT_TRUE(webapp::is_service_cookie_domain(".a.example.org.cn", other));
  EXPECT_FALSE(webapp::is_service_cookie_domain("zelvio.com", other));
  EXPECT_EQ(webapp::normalise_cookie_domain("Example.CN", other), ".example.cn");
  EXPECT_EQ(webapp::normalise_cookie_domain("zelvio.com", other), "zelvio.com");
  // sign_in still uses the product's cookie name. The domain record decides the domain half of the
  // rule, while the sign-in names do not depend on it.
  EXPECT_TRUE(webapp::holds_china_sign_in({sign_in("s", "x.example.org.cn")}, other));
  EXPECT_FALSE(webapp::holds_china_sign_in({sign_in("s", ".zelvio.com.cn")}, other));
  // An empty record (nothing registered yet) makes nothing the service's, not even a host
  // that ends with a dot.
  for (const char* host : {"zelvio.com", "x.", ".", "a.b."}) {
    // An empty domain turned into the suffix "." would match any host that ends in a dot. The
    // hosts "x." and "a.b." would then count as the service's, which is what these rows catch.
    EXPECT_FALSE(webapp::is_service_cookie_domain(host, {})) << host;
  }
  EXPECT_EQ(webapp::normalise_cookie_domain("zelvio.com", {}), "zelvio.com");
  EXPECT_FALSE(webapp::holds_china_sign_in({sign_in("s", "x.")}, {}));
}

// The whole name has to match, in any letter case. "TOKEN2" shows that a known name with something
// after it is a different cookie.
TEST(CookieRules, SignInCookieByNameOnly) {
  EXPECT_TRUE(webapp::is_sign_in_cookie("X-CORVANE-WEBAUTH-TOKEN"));
  EXPECT_TRUE(webapp::is_sign_in_cookie("x-corvane-ds-web-session-token"));
  EXPECT_FALSE(webapp::is_sign_in_cookie("X-CORVANE-WEBAUTH-TOKEN2"));
  EXPECT_FALSE(webapp::is_sign_in_cookie(""));
}

// The fingerprint is built from name, domain and value, in an order that does not depend on the
// list's. Whatever it leaves out cannot cause a rewrite of the file by itself, as
// UnchangedSetIsWrittenOnce shows for the expiry date.
TEST(CookieRules, FingerprintIgnoresOrderAndAttributes) {
  std::vector<StoredCookie> a = {stored_cookie("a", "1"), stored_cookie("b", "2")};
  std::vector<StoredCookie> b = {a[1], a[0]};
  EXPECT_EQ(webapp::cookie_fingerprint(a), webapp::cookie_fingerprint(b));
  // b holds copies in reverse order, so b[0] is the cookie named "b" and the list a stays
  // untouched for the comparisons.
  b[0].secure = !b[0].secure;
  b[0].http_only = !b[0].http_only;
  b[0].path = "/x";
  b[0].expiration_date = 5;
  EXPECT_EQ(webapp::cookie_fingerprint(a), webapp::cookie_fingerprint(b));
  b[0].value = "changed";
  EXPECT_NE(webapp::cookie_fingerprint(a), webapp::cookie_fingerprint(b));
  EXPECT_EQ(webapp::cookie_fingerprint({}), "");
  // The explicit length is needed because a NUL separates the two cookies and would end a plain
  // literal. Each cookie takes 1 + 1 + 11 + 1 + 1 = 15 bytes, and 15 + 1 + 15 = 31.
  EXPECT_EQ(webapp::cookie_fingerprint(a), std::string("a\n.zelvio.com\n1\0b\n.zelvio.com\n2", 31));
}

// Before a restore, missing fields are filled in and expired cookies get a new lifetime counted
// from now. A cookie that is still valid keeps its own date.
TEST(CookieRules, NormaliseForRestore) {
  const std::int64_t now = 1'700'000'000;
  StoredCookie no_url = stored_cookie("n", "v", " Zelvio.com ");
  no_url.url = "";
  no_url.path = "";
  // One second in the past here and one second in the future below: the two sides of the expiry
  // test.
  no_url.expiration_date = now - 1;
  StoredCookie future = stored_cookie("f", "v", "www.zelvio.com");
  future.expiration_date = now + 1;
  std::vector<StoredCookie> list = {no_url, future};
  webapp::normalise_for_restore(list, now, test_product::domains());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].domain, ".zelvio.com");
  EXPECT_EQ(list[0].path, "/");
  // The missing url is built from the normalised domain without its leading dot.
  EXPECT_EQ(list[0].url, "https://zelvio.com/");
  EXPECT_EQ(list[0].expiration_date, now + webapp::kRevivedCookieLifetime);
  EXPECT_EQ(list[1].expiration_date, now + 1);
  EXPECT_EQ(list[1].url, "https://zelvio.com/");  // a stored url is kept
  // A clock before 1970 counts as 0.
  std::vector<StoredCookie> old = {stored_cookie("x", "y")};
  // -10 is in the past whether the clock is read as -5 or as 0. The expected date is the bare
  // lifetime; counting from the raw clock would give five seconds less.
  old[0].expiration_date = -10;
  webapp::normalise_for_restore(old, -5, test_product::domains());
  EXPECT_EQ(old[0].expiration_date, webapp::kRevivedCookieLifetime);
}

// ---------------------------------------------------------------- file format

TEST(CookieFormat, WritesExactText) {
  EXPECT_EQ(*webapp::serialise_cookies({}), "[]");
  // One value holds each sort of character: '/' and the non-ASCII letters are written as they are,
  // while the quote, the backslash and the control bytes are escaped.
  StoredCookie c = stored_cookie("n\"q", "a/b\\c\n\x01\tü€", "www.zelvio.com");
  c.url = "https://www.zelvio.com/p";
  c.secure = false;
  // A negative date goes out and comes back unchanged. Replacing past dates is the work of
  // normalise_for_restore, not of the writer.
  c.expiration_date = -3;
  StoredCookie d = stored_cookie("second", "2");
  auto text = webapp::serialise_cookies({c, d});
  ASSERT_TRUE(text.ok());
  // The comparison fixes the order of the keys, the two-space indent and the absence of a newline
  // after the closing bracket. A harmless-looking change of layout fails here.
  EXPECT_EQ(*text,
            "[\n"
            "  {\n"
            "    \"url\": \"https://www.zelvio.com/p\",\n"
            "    \"name\": \"n\\\"q\",\n"
            "    \"value\": \"a/b\\\\c\\n\\u0001\\tü€\",\n"
            "    \"domain\": \"www.zelvio.com\",\n"
            "    \"path\": \"/\",\n"
            "    \"secure\": false,\n"
            "    \"httpOnly\": true,\n"
            "    \"expirationDate\": -3,\n"
            "    \"sameSite\": \"lax\"\n"
            "  },\n"
            "  {\n"
            "    \"url\": \"https://zelvio.com/\",\n"
            "    \"name\": \"second\",\n"
            "    \"value\": \"2\",\n"
            "    \"domain\": \".zelvio.com\",\n"
            "    \"path\": \"/\",\n"
            "    \"secure\": true,\n"
            "    \"httpOnly\": true,\n"
            "    \"expirationDate\": 1900000000,\n"
            "    \"sameSite\": \"lax\"\n"
            "  }\n"
            "]");
  auto back = webapp::parse_cookies(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<StoredCookie>{c, d}));
}

// Every control byte survives a write and a read in each text member: the short escapes where
// JSON has them, \u00XX for the other bytes below 0x20, and DEL written as it is.
TEST(CookieFormat, ControlBytesAreEscapedAndReadBack) {
  const std::map<int, std::string> short_forms = {{'\b', "\\b"}, {'\f', "\\f"}, {'\n', "\\n"},
                                                  {'\r', "\\r"}, {'\t', "\\t"}, {0x7f, "\x7f"}};
  for (int b = 0; b <= 0x7f; ++b) {
    if (b >= 0x20 && b != 0x7f) continue;
    std::string escaped;
    if (auto it = short_forms.find(b); it != short_forms.end()) {
      escaped = it->second;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", b);
      escaped = hex;
    }
    // The byte is appended as a char, so byte 0 stays inside the string instead of ending it. The
    // letters on both sides show that nothing around it was cut off.
    const std::string text = std::string("a") + static_cast<char>(b) + "z";
    StoredCookie c = stored_cookie(text, text, text);
    c.url = c.path = c.same_site = text;
    auto written = webapp::serialise_cookies({c});
    ASSERT_TRUE(written.ok()) << "byte " << b;
    for (const char* key : {"url", "name", "value", "domain", "path", "sameSite"}) {
      // Each key is searched together with its complete value, so an escape missing from one
      // member is not hidden by a correct one in another.
      EXPECT_NE(written->find("\"" + std::string(key) + "\": \"a" + escaped + "z\""),
                std::string::npos)
          << "byte " << b << ", " << key << ": " << *written;
    }
    auto back = webapp::parse_cookies(*written);
    ASSERT_TRUE(back) << "byte " << b;
    EXPECT_EQ(*back, std::vector<StoredCookie>{c}) << "byte " << b;
  }
}

TEST(CookieFormat, RefusesTextTheReaderWouldRefuse) {
  // One bad record makes the whole serialisation fail. Saving to a file behaves differently: there
  // such a record is left out and the rest is written.
  auto r = webapp::serialise_cookies({stored_cookie("n", "bad \xff byte")});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().find("\xff"), std::string::npos);  // never quotes the value
}

// Wraps members into a list of one record, the smallest text the reader accepts as holding a
// cookie.
std::string record(const std::string& members) {
  return "[{" + members + "}]";
}
// A complete record. kNoUrl is the same without its url, which may be absent; a record without
// sameSite is refused in the damaged cases.
const std::string kGood =
    R"("url":"u","name":"n","value":"v","domain":"d","path":"/","secure":true,)"
    R"("httpOnly":false,"expirationDate":1700000000,"sameSite":"lax")";
const std::string kNoUrl = R"("name":"n","value":"v","domain":"d","path":"/","secure":true,)"
                           R"("httpOnly":false,"expirationDate":1700000000,"sameSite":"lax")";

TEST(CookieFormat, ReadsValidVariants) {
  // 64 levels with the list and the record: still read.
  EXPECT_TRUE(webapp::parse_cookies(
      record(kGood + ",\"x\":" + std::string(62, '[') + std::string(62, ']'))));
  auto no_url = webapp::parse_cookies(record(kNoUrl));
  ASSERT_TRUE(no_url);
  EXPECT_EQ((*no_url)[0].url, "");
  // Unknown members are skipped whatever they hold, nested values and fractions included, although
  // a fraction is refused in expirationDate.
  auto extra = webapp::parse_cookies(
      record(kGood + R"(,"other":{"deep":[1,{"x":null}]},"HttpOnlyX":1.5,"zz":[[]])"));
  ASSERT_TRUE(extra);
  EXPECT_EQ((*extra)[0].name, "n");
  // The record is cut just before expirationDate and given a new ending. The largest signed 64-bit
  // number is still read, and sameSite may be any string.
  auto limits = webapp::parse_cookies(
      record(kNoUrl.substr(0, kNoUrl.find("\"expirationDate\"")) +
             R"("expirationDate":9223372036854775807,"sameSite":"anything")"));
  ASSERT_TRUE(limits);
  EXPECT_EQ((*limits)[0].expiration_date, INT64_MAX);
  EXPECT_EQ((*limits)[0].same_site, "anything");
  // An empty list is a valid result here, distinct from damage. load_stored_cookies treats the
  // same text as nothing stored.
  EXPECT_TRUE(webapp::parse_cookies(" \n[ ]\n\t "));
  EXPECT_TRUE(webapp::parse_cookies(record(kGood) + "  \n"));
}

TEST(CookieFormat, DamagedFilesReadAsNothing) {
  // Replaces the first occurrence. If the text sought is no longer in the record, find gives npos
  // and string::replace throws, so a row cannot quietly turn into a test of the unchanged record.
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  // The rows made with replace change one thing in a record known to be good, so that change is
  // the reason for the refusal. The reader is expected to give up the whole file and not to return
  // the records it could still understand.
  const std::string cases[] = {
      "\xEF\xBB\xBF" + record(kGood),                                // byte-order mark
      record(replace(kGood, R"(,"sameSite":"lax")", "")),            // required key missing
      record(replace(kGood, "\"httpOnly\"", "\"HttpOnly\"")),        // key case differs
      record(kGood + R"(,"name":"again")"),                          // repeated key
      record(kGood + R"(,"url":"again")"),                           // repeated url
      record(replace(kGood, "1700000000", "1.7E9")),                 // exponent
      record(replace(kGood, "1700000000", "1700000000.0")),          // fraction
      record(replace(kGood, "1700000000", "9223372036854775808")),   // above signed 64 bits
      record(replace(kGood, "1700000000", "-9223372036854775809")),  // below signed 64 bits
      record(replace(kGood, "1700000000", "\"1700000000\"")),        // string number
      record(replace(kGood, "\"v\"", "null")),                       // null value
      record(replace(kGood, "\"u\"", "null")),                       // null url
      record(replace(kGood, "true", "1")),                           // number for boolean
      record(replace(kGood, "\"/\"", "[\"/\"]")),                    // array for string
      record(replace(kGood, "\"lax\"", "{}")),                       // object for string
      record(kGood) + " x",                                          // text after "]"
      record(kGood) + "[]",                                          // second value
      "[" + ("{" + kGood + "}") + ",]",                              // trailing comma
      "[{" + kGood + "}, 1]",                                        // non-object element
      "[[]]",                                                        // nested array
      "{\"a\":1}",                                                   // object at the top
      "\"[]\"",                                                      // string at the top
      "",                                                            // empty file
      "not json",                                                    //
      "[{" + kGood,                                                  // truncated
      record(replace(kGood, "\"n\"", "\"\xff\"")),                   // invalid UTF-8
      record(kGood) + "// comment",                                  // comment
      // an unknown member nesting past 64 levels (list and record included)
      record(kGood + ",\"x\":" + std::string(63, '[') + std::string(63, ']')),
  };
  for (const auto& text : cases) {
    EXPECT_FALSE(webapp::parse_cookies(text)) << text;
  }
}

// ---------------------------------------------------------------- file operations

class CookieFile : public ::testing::Test {
 protected:
  // dir has to stay above file, because members are initialised in order of declaration and file
  // is built from it. GoogleTest makes a new fixture object for every test, so no test sees
  // another's files or record.
  const test_support::ScratchFolder dir{"cookie-store"};
  // The "data" folder does not exist at the start. persist is expected to create it; a test that
  // writes the file itself must create it first.
  fs::path file = dir.path() / "data" / "cookies.json";
  webapp::PersistedFingerprint record;

  // Saves with the fixture's record, so calls within one test are compared with each other. Tests
  // that need a separate history pass their own record to persist_cookies_at.
  shell::Status persist(const std::vector<StoredCookie>& list) {
    return webapp::persist_cookies_at(file.string(), list, record);
  }
  // Lists whatever lies beside the cookie file, chiefly temporary files. The folder must exist by
  // then, as directory_iterator throws when it cannot open it.
  std::vector<fs::path> leftovers() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
      if (e.path().filename() != "cookies.json") out.push_back(e.path());
    }
    return out;
  }
};

TEST_F(CookieFile, MissingEmptyAndDamagedReadAsNothing) {
  EXPECT_FALSE(webapp::load_stored_cookies(file.string()));
  fs::create_directories(file.parent_path());
  write_file(file, "[]");
  EXPECT_FALSE(webapp::load_stored_cookies(file.string()));
  write_file(file, "[{");
  EXPECT_FALSE(webapp::load_stored_cookies(file.string()));
}

TEST_F(CookieFile, WritesPrivatelyThroughATemporaryFile) {
  ASSERT_TRUE(persist({sign_in("secret")}).ok());
  EXPECT_EQ(read_file(file), *webapp::serialise_cookies({sign_in("secret")}));
  // Read and write for the owner alone, mode 0600; the folder gets 0700. The mask drops the set-id
  // and sticky bits from the comparison.
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(leftovers().empty());
  // A file made readable by others is made private again on the next write.
  fs::permissions(file, fs::perms::all);
  // The value has to differ from the first save. The same set would be skipped as unchanged, and
  // the open permissions would stay.
  ASSERT_TRUE(persist({sign_in("other")}).ok());
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A link planted at a temporary name (cookies.tmp.<pid>.<n>) is passed over, not written.
  const fs::path planted =
      file.parent_path() / ("cookies.tmp." + std::to_string(::getpid()) + ".1");
  // The link points at a file that does not exist, so a writer that followed it would create
  // "stolen". The link itself must still be there afterwards, which the leftovers check confirms.
  fs::create_symlink(dir.path() / "stolen", planted);
  ASSERT_TRUE(persist({sign_in("third")}).ok());
  EXPECT_FALSE(fs::exists(dir.path() / "stolen"));
  EXPECT_EQ(leftovers(), std::vector<fs::path>{planted});
}

TEST_F(CookieFile, UnchangedSetIsWrittenOnce) {
  std::vector<StoredCookie> list = {stored_cookie("a", "1"), stored_cookie("b", "2")};
  ASSERT_TRUE(persist(list).ok());
  // The save consults the record, not the file, so this foreign text goes unnoticed and stays in
  // place as long as nothing is written.
  write_file(file, "marker");  // detects any rewrite
  std::vector<StoredCookie> reordered = {list[1], list[0]};
  reordered[0].expiration_date = 1;
  ASSERT_TRUE(persist(reordered).ok());
  EXPECT_EQ(read_file(file), "marker");
  reordered[0].value = "3";
  ASSERT_TRUE(persist(reordered).ok());
  // Once a value has changed, the list is stored as handed in, with its new order and the expiry
  // date that did not count as a change before.
  EXPECT_EQ(*webapp::load_stored_cookies(file.string()), reordered);
}

// An empty list has an empty fingerprint, the same as a record with nothing in it. It counts as
// unchanged, and no file is made.
TEST_F(CookieFile, EmptyListNeverWrittenFirst) {
  ASSERT_TRUE(persist({}).ok());
  EXPECT_FALSE(fs::exists(file));
}

// A list without a sign-in must not replace a file that holds one, whether the list is empty or
// only lacks the sign-in. Both calls still report success, so a caller cannot tell from the status
// that nothing was written.
TEST_F(CookieFile, SignInGuard) {
  ASSERT_TRUE(persist({sign_in("s"), stored_cookie("a", "1")}).ok());
  const std::string before = read_file(file);
  ASSERT_TRUE(persist({}).ok());
  ASSERT_TRUE(persist({stored_cookie("a", "2")}).ok());
  EXPECT_EQ(read_file(file), before);
  // Without a stored sign-in an empty list is written, unless the record is already empty.
  webapp::PersistedFingerprint fresh;
  // The reset takes the stored sign-in out of the file, so the guard no longer applies to the
  // saves that follow with the fresh record.
  ASSERT_TRUE(webapp::reset_cookie_file_at(file.string(), fresh).ok());
  ASSERT_TRUE(webapp::persist_cookies_at(file.string(), {stored_cookie("a", "1")}, fresh).ok());
  ASSERT_TRUE(webapp::persist_cookies_at(file.string(), {}, fresh).ok());
  EXPECT_EQ(read_file(file), "[]");
  // The last save left the record empty, so a second empty list is unchanged and the marker has to
  // survive.
  write_file(file, "marker");
  ASSERT_TRUE(webapp::persist_cookies_at(file.string(), {}, fresh).ok());
  EXPECT_EQ(read_file(file), "marker");
}

TEST_F(CookieFile, ResetWritesEmptyListAndForgetsTheSet) {
  std::vector<StoredCookie> list = {sign_in("s")};
  ASSERT_TRUE(persist(list).ok());
  ASSERT_TRUE(webapp::reset_cookie_file_at(file.string(), record).ok());
  EXPECT_EQ(read_file(file), "[]");
  EXPECT_EQ(record.get(), "");
  // Without clearing the record, the reset would make this save look unchanged, and the file would
  // stay at "[]" after a new sign-in.
  ASSERT_TRUE(persist(list).ok());  // the same set is written again after a reset
  EXPECT_EQ(*webapp::load_stored_cookies(file.string()), list);
  // A reset that cannot write keeps the record.
  const test_support::ScratchFolder other("cookie-store");
  fs::path blocked = other.path() / "cookies.json";
  // A folder with the file's own name stops the write even for root, whom permission bits would
  // not stop.
  fs::create_directory(blocked);
  record.set("kept");
  auto st = webapp::reset_cookie_file_at(blocked.string(), record);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("write cookies.json: ", 0), 0u) << st.error();
  // The record may be cleared only after the file was written; otherwise the two would disagree
  // about what is stored.
  EXPECT_EQ(record.get(), "kept");
}

TEST_F(CookieFile, RememberPersistedSuppressesTheNextWrite) {
  std::vector<StoredCookie> list = {stored_cookie("a", "1")};
  // This sets the record without touching the disk, as for a set known to be stored already. The
  // missing file afterwards shows that persist relied on the record alone.
  webapp::remember_persisted(list, record);
  ASSERT_TRUE(persist(list).ok());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(CookieFile, FolderThatCannotBeMadeReportsMkdir) {
  // An ordinary file where the folder belongs makes creating the folder fail for every user, root
  // included. The error's prefix names the step that failed.
  write_file(dir.path() / "data", "a file where the folder should be");
  auto st = persist({stored_cookie("a", "1")});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("mkdir: ", 0), 0u) << st.error();
}

// Makes a file immutable (ext4 and most disk file systems; needs root). False when refused.
bool set_immutable(const fs::path& p, bool on) {
  int fd = ::open(p.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  // The present flags are read first so that setting or clearing the immutable bit leaves the
  // file's other flags as they were.
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

TEST_F(CookieFile, FailedRenameKeepsTheOldFileAndTheSameSetIsTriedAgain) {
  ASSERT_TRUE(persist({sign_in("old")}).ok());
  const std::string before = read_file(file);
  // An immutable file cannot be replaced by a rename, while its folder still takes the temporary
  // file. The save therefore gets as far as its last step and fails there.
  if (!set_immutable(file, true)) GTEST_SKIP() << "cannot make a file immutable here";
  // Both results are only collected here and are checked after the file is made mutable again. An
  // ASSERT placed in between would leave the test early, with a file that cannot be deleted.
  auto st = persist({sign_in("new")});
  auto again = persist({sign_in("new")});
  set_immutable(file, false);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("rename: ", 0), 0u) << st.error();
  // The same set is tried again, not taken for written: a sign-in whose first save failed would
  // otherwise be gone at the next start.
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().rfind("rename: ", 0), 0u) << again.error();
  EXPECT_EQ(read_file(file), before);
  EXPECT_TRUE(leftovers().empty());  // no temporary file stays behind
  // Once the disk takes it, the set is written, and then only once.
  ASSERT_TRUE(persist({sign_in("new")}).ok());
  // The two failures must not have entered the set in the record, or this third attempt would have
  // been skipped and the old sign-in kept.
  EXPECT_EQ(*webapp::load_stored_cookies(file.string()), std::vector<StoredCookie>{sign_in("new")});
  write_file(file, "marker");
  ASSERT_TRUE(persist({sign_in("new")}).ok());
  EXPECT_EQ(read_file(file), "marker");
}

// Two things are needed together in one cookie: a sign-in name and a China domain. The third row
// has only the name and the fourth only the domain, and neither gives a host.
TEST_F(CookieFile, ChinaHostFromStoredSignIn) {
  struct Case {
    std::vector<StoredCookie> list;
    bool china;
  } cases[] = {
      {{stored_cookie("a", "1"), sign_in("s", "account.corvane.com.cn")}, true},
      {{sign_in("s", ".Zelvio.com.cn")}, true},
      {{sign_in("s", ".zelvio.com")}, false},
      {{stored_cookie("other", "1", ".zelvio.com.cn")}, false},
  };
  for (const auto& c : cases) {
    fs::create_directories(file.parent_path());
    write_file(file, *webapp::serialise_cookies(c.list));
    auto host = webapp::china_host_from_stored_cookies_at(file.string(), test_product::domains());
    EXPECT_EQ(host.has_value(), c.china) << c.list.back().domain;
    if (host) {
      EXPECT_EQ(*host, "www.zelvio.com.cn");
    }
  }
  write_file(file, "[{");
  EXPECT_FALSE(webapp::china_host_from_stored_cookies_at(file.string(), test_product::domains()));
}

// Nothing is read from a FIFO (it would block), a link to a device, or a file over the cap.
TEST_F(CookieFile, OnlyARegularFileUpToTheCapIsRead) {
  fs::create_directories(file.parent_path());
  // Opening a FIFO for reading waits until a writer appears, and there is none. A mistake here
  // would show as a test that hangs, not as a failed check.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(webapp::load_stored_cookies(file.string()));
  EXPECT_FALSE(webapp::china_host_from_stored_cookies_at(file.string(), test_product::domains()));
  fs::remove(file);
  // The link leads to a device whose data has no end, so the target's type has to be checked, not
  // just the name in the folder.
  fs::create_symlink("/dev/zero", file);
  EXPECT_FALSE(webapp::load_stored_cookies(file.string()));
  fs::remove(file);
  std::string text = *webapp::serialise_cookies({sign_in("tok")});
  // The spaces go in before the closing bracket, where JSON permits them, and bring the text to
  // one byte over the cap. The content stays valid, so size is the only reason for the refusal.
  text.insert(text.size() - 1, std::string(webapp::kMaxCookieFileSize - text.size() + 1, ' '));
  write_file(file, text);
  EXPECT_FALSE(webapp::load_stored_cookies(file.string()));
  // Removing one of those spaces gives exactly the cap, which is still accepted.
  text.erase(text.size() - 2, 1);  // exactly at the cap
  write_file(file, text);
  EXPECT_TRUE(webapp::load_stored_cookies(file.string()));
}

// One record the file cannot hold (text that is not UTF-8) is left out; the rest, a new
// sign-in included, is saved, and its name (never its value) is reported.
TEST_F(CookieFile, RecordThatIsNotUtf8IsLeftOutAndTheRestSaved) {
  // Byte 0xff cannot occur in UTF-8, and a lone 0xe9 is an unfinished sequence. One sits in a name
  // and the other in a value, so both members have to be checked.
  const std::vector<StoredCookie> list = {stored_cookie("bad\xff", "v"),
                                          stored_cookie("odd", "caf\xe9"), sign_in("tok"),
                                          stored_cookie("ok", "1")};
  std::vector<std::string> skipped;
  ASSERT_TRUE(webapp::persist_cookies_at(file.string(), list, record, &skipped).ok());
  // The names are returned as raw bytes. printable_name, checked below, turns the invalid bytes
  // into \x escapes and leaves valid UTF-8 alone.
  EXPECT_EQ(skipped, (std::vector<std::string>{"bad\xff", "odd"}));
  EXPECT_EQ(*webapp::load_stored_cookies(file.string()),
            (std::vector<StoredCookie>{sign_in("tok"), stored_cookie("ok", "1")}));
  // The same set again is neither rewritten nor reported again.
  skipped.clear();
  write_file(file, "marker");
  ASSERT_TRUE(webapp::persist_cookies_at(file.string(), list, record, &skipped).ok());
  EXPECT_TRUE(skipped.empty());
  EXPECT_EQ(read_file(file), "marker");
  EXPECT_EQ(webapp::printable_name("bad\xff\xe9x"), "bad\\xff\\xe9x");
  EXPECT_EQ(webapp::printable_name("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST_F(CookieFile, LargeJunkFileStoresNothing) {
  fs::create_directories(file.parent_path());
  std::string junk(10 * 1024 * 1024, '\0');
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (char& c : junk) c = static_cast<char>(rng());
  // An opening bracket makes the junk start like a cookie list instead of being wrong at the first
  // byte.
  junk[0] = '[';
  write_file(file, junk);
  EXPECT_FALSE(webapp::load_stored_cookies(file.string()));
  // Ten million opening brackets would exhaust the stack of a reader that recursed once per level
  // without a limit.
  std::string deep(10 * 1024 * 1024, '[');
  write_file(file, deep);
  EXPECT_FALSE(webapp::load_stored_cookies(file.string()));
  EXPECT_FALSE(webapp::china_host_from_stored_cookies_at(file.string(), test_product::domains()));
}

// ---------------------------------------------------------------- crash and concurrency

std::vector<StoredCookie> numbered_list(int n, int size) {
  // The sign-in comes first so that the guard against losing one does not hold these lists back.
  // The other values are 200 copies of one letter, 'a' for list 0 and 'b' for list 1, so a mixture
  // of two lists equals neither.
  std::vector<StoredCookie> list = {sign_in("token-" + std::to_string(n))};
  for (int i = 0; i < size; ++i) {
    list.push_back(
        stored_cookie("c" + std::to_string(i), std::string(200, static_cast<char>('a' + n))));
  }
  return list;
}

// The child rewrites the file without pause and is killed at a changing moment. The parent must
// then find one of the two lists complete. Leftover temporary files are not checked, since a
// killed writer cannot remove its own.
TEST_F(CookieFile, KilledWriterLeavesAWholeFile) {
  const auto a = numbered_list(0, 50);
  const auto b = numbered_list(1, 80);
  ASSERT_TRUE(persist(a).ok());
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // This loop has no exit, so the child cannot return into the test runner; SIGKILL ends it.
    if (child == 0) {
      webapp::PersistedFingerprint own;
      for (int i = 0;; ++i) {
        // Clearing the record makes each call write instead of ending early as unchanged.
        own.set("");
        (void)webapp::persist_cookies_at(file.string(), i % 2 ? a : b, own);
      }
    }
    // The delay grows from 500 to 13,800 microseconds over the 20 rounds, so the kill lands at
    // different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(500 + 700 * round));
    ::kill(child, SIGKILL);
    // Waiting for the child makes sure it is gone before the file is read, and leaves no zombie
    // behind.
    int status = 0;
    ::waitpid(child, &status, 0);
    auto now = webapp::load_stored_cookies(file.string());
    ASSERT_TRUE(now) << "round " << round;
    EXPECT_TRUE(*now == a || *now == b) << "round " << round;
  }
}

TEST_F(CookieFile, ConcurrentSaversNeverMixTheirLists) {
  std::vector<std::vector<StoredCookie>> lists;
  for (int n = 0; n < 4; ++n) lists.push_back(numbered_list(n, 30 + 10 * n));
  // The file has to exist before the threads start, because the reader counts a missing file as a
  // failure.
  ASSERT_TRUE(persist(lists[0]).ok());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> savers;
  for (int n = 0; n < 4; ++n) {
    // n is captured by value because the loop goes on changing it; the rest outlives the threads,
    // which are joined below. Every saver keeps its own record, so what is shared between them is
    // the file.
    savers.emplace_back([&, n] {
      webapp::PersistedFingerprint own;
      for (int i = 0; i < 150; ++i) {
        own.set("");
        if (!webapp::persist_cookies_at(file.string(), lists[n], own).ok()) ++failures;
      }
    });
  }
  std::thread reader([&] {
    while (!stop) {
      auto now = webapp::load_stored_cookies(file.string());
      // Comparing with the complete lists catches a truncated file as well as one mixed from two
      // savers.
      bool whole = now && std::find(lists.begin(), lists.end(), *now) != lists.end();
      if (!whole) ++failures;
    }
  });
  // The savers are joined before stop is set, so the reader keeps checking for as long as anything
  // is being written. Both joins come before failures is read.
  for (auto& t : savers) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(leftovers().empty());
}

}  // namespace
