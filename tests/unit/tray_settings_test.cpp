// settings.json: the exact file text, the reading rules and the repairs, on real files.
#include <gtest/gtest.h>

#include <unistd.h>
#include "base/text.h"
#include "common/files.h"
#include "common/scratch.h"

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "tray_base/settings.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;
using tray::PersistedSettings;

// The exact bytes of a default file: two-space indent, fixed key order, 1.0 with its decimal, and
// no newline at the end. Comparisons below are byte for byte, so a change of format shows up here
// first.
const std::string kDefaultsText =
    "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}";

// Names only the opacity; the two switches then come from the record's own defaults, which are
// false.
const std::map<std::string, shell::Json> kProductDefaults = {{"opacity", 1.0}};

class SettingsFile : public ::testing::Test {
 protected:
  // Writes `text`, loads it, and answers the record and the file text afterwards.
  std::pair<shell::Result<PersistedSettings>, std::string> load_text(const std::string& text) {
    write_file(path_, text);
    // Loading may rewrite the file, so the text has to be read after this call to show what the
    // load left on disk.
    auto r = tray::load_settings(path_.string(), kProductDefaults);
    return {std::move(r), read_file(path_)};
  }

  const test_support::ScratchFolder scratch_{"tray-settings"};
  const fs::path& dir_ = scratch_.path();
  const fs::path path_ = dir_ / "settings.json";
};

// Finite values are clamped to 0.35 through 1.0, but infinities and NaN become opaque, so -1 gives
// 0.35 while -inf gives 1.0. A narrow band around 0.94 also counts as opaque: 0.94005 becomes 1.0,
// whereas 0.9398 and 0.9402, each 0.0002 away, are kept.
TEST(NormaliseOpacity, ClampsAndTreatsOldDefaultAsOpaque) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double in, out;
  } cases[] = {{0.5, 0.5}, {0.35, 0.35}, {0.2, 0.35},        {-1, 0.35},       {3, 1.0},
               {1.0, 1.0}, {0.94, 1.0},  {0.94005, 1.0},     {0.9398, 0.9398}, {0.9402, 0.9402},
               {inf, 1.0}, {-inf, 1.0},  {std::nan(""), 1.0}};
  for (const auto& c : cases) EXPECT_EQ(tray::normalise_opacity(c.in), c.out) << c.in;
}

TEST_F(SettingsFile, FirstStartCreatesFolderAndWritesDefaults) {
  const fs::path nested = dir_ / "a" / "b" / "settings.json";
  auto r = tray::load_settings(nested.string(), kProductDefaults);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, PersistedSettings{});
  // The defaults are saved at once, so a later start finds a file instead of creating one again.
  EXPECT_EQ(read_file(nested), kDefaultsText);
  // Written through a temporary file that is gone afterwards.
  EXPECT_EQ(std::distance(fs::directory_iterator(nested.parent_path()), {}), 1);
}

TEST_F(SettingsFile, DefaultsMapFillsAFreshRecord) {
  // Defaults go through the same repairs as file values: 0.2 is raised to 0.35, and "yes" is no
  // boolean, so alwaysOnTop stays false. A key the record does not know is kept and written after
  // windowBounds.
  const std::map<std::string, shell::Json> defaults = {{"opacity", 0.2},
                                                       {"alwaysOnTop", "yes"},
                                                       {"startMinimised", true},
                                                       {"windowBounds", {{"w", 1}}},
                                                       {"zelvioHost", "global"}};
  auto r = tray::load_settings(path_.string(), defaults);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(read_file(path_),
            "{\n  \"opacity\": 0.35,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": true,\n"
            "  \"windowBounds\": {\n    \"w\": 1\n  },\n  \"zelvioHost\": \"global\"\n}");
}

// Repairing the opacity is what triggers a rewrite, and a rewrite formats the whole file anew:
// 2.50 becomes 2.5, and "Zeta" sorts before "zelvioHost" because capitals have lower byte values.
// A file whose opacity is fine keeps even its unusual spacing.
TEST_F(SettingsFile, UsableFilesAreReadAndRewrittenOnlyWhenOpacityChanges) {
  const struct {
    const char* text;
    double opacity;
    const char* after;  // nullptr: the file is left exactly as it was
  } cases[] = {
      {"{}", 1.0, nullptr},
      {"{\"opacity\":0.5}", 0.5, nullptr},
      {"{\"opacity\": 0.94, \"alwaysOnTop\": true}", 1.0,
       "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": true,\n  \"startMinimised\": false\n}"},
      {"{\"opacity\": 0.2}", 0.35,
       "{\n  \"opacity\": 0.35,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false\n}"},
      {"{\"opacity\": 3}", 1.0, kDefaultsText.c_str()},
      // Members are found by key, in any order, and unknown ones kept in byte order after them.
      {"{\"zzz\": [1, {\"k\": 2.50}], \"startMinimised\": true, \"Zeta\": null, "
       "\"zelvioHost\": \"china\", \"opacity\": 1e-3}",
       0.35,
       "{\n  \"opacity\": 0.35,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": true,\n"
       "  \"Zeta\": null,\n  \"zelvioHost\": \"china\",\n  \"zzz\": [\n    1,\n    {\n"
       "      \"k\": 2.5\n    }\n  ]\n}"},
      // windowBounds is carried through as it is; null counts as absent.
      {"{\"windowBounds\": {\"x\": 1}, \"opacity\": 0.94}", 1.0,
       "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
       "  \"windowBounds\": {\n    \"x\": 1\n  }\n}"},
      {"{\"windowBounds\": null, \"opacity\": 0.94}", 1.0, kDefaultsText.c_str()},
      // A repeated unknown key is not an error: the last value counts.
      {"{\"k\": 1, \"k\": 2, \"opacity\": 0.94}", 1.0,
       "{\n  \"opacity\": 1.0,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
       "  \"k\": 2\n}"},
  };
  for (const auto& c : cases) {
    auto [r, after] = load_text(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(r->opacity, c.opacity) << c.text;
    // A null after stands for the input itself, so these cases prove that not one byte changed.
    EXPECT_EQ(after, c.after ? std::string(c.after) : std::string(c.text)) << c.text;
  }
}

// One bad known member discards the whole record, so the zelvioHost in the last case is lost as
// well. A known key given twice is refused even when both values agree, unlike a repeated unknown
// key. The load still succeeds in all these cases, because the defaults take over.
TEST_F(SettingsFile, UnusableFilesAreReplacedByTheDefaults) {
  for (const char* text :
       {"", "[]", "[1]", "null", "{\"opacity\": \"0.5\"}",
        "{\"alwaysOnTop\": true, \"alwaysOnTop\": true}", "{\"opacity\": 0.5, \"opacity\": 0.5}",
        "{\"alwaysOnTop\": 1}", "{\"startMinimised\": null}", "{\"opacity\": NaN}", "{} x", "{}{}",
        "{\"zelvioHost\": \"china\", \"opacity\": null}"}) {
    auto [r, after] = load_text(text);
    ASSERT_TRUE(r.ok()) << text;
    EXPECT_EQ(*r, PersistedSettings{}) << text;
    EXPECT_EQ(after, kDefaultsText) << text;
  }
}

// Builds a valid object around nested arrays: 2 gives {"deep": [[]]}. The object adds a level of
// its own, so the depth is arrays + 1.
std::string nested_extra(std::size_t arrays) {
  return "{\"deep\": " + std::string(arrays, '[') + std::string(arrays, ']') + "}";
}

// A hostile or damaged file never crashes or hangs the start: deep nesting (copying the value
// would recurse once per level), something that is no regular file, an oversized file.
TEST_F(SettingsFile, DeepFifoAndOversizedFilesAreUnusable) {
  auto [kept, kept_after] = load_text(nested_extra(63));  // 64 levels with the object
  ASSERT_TRUE(kept.ok()) << kept.error();
  EXPECT_EQ(kept->extra.count("deep"), 1u);

  // 64 arrays make 65 levels, the first depth that is refused. 100000 shows that far deeper input
  // ends the same way and does not exhaust the stack.
  for (std::size_t arrays : {64u, 100000u}) {
    auto [r, after] = load_text(nested_extra(arrays));
    ASSERT_TRUE(r.ok()) << arrays << ": " << r.error();
    EXPECT_EQ(*r, PersistedSettings{}) << arrays;
    EXPECT_EQ(after, kDefaultsText) << arrays;
  }

  // Valid JSON apart from its size: the padding alone reaches the limit, and the text around it
  // adds 11 bytes.
  std::string big = "{\"pad\": \"" + std::string(tray::kMaxSettingsFileSize, 'x') + "\"}";
  auto [r, after] = load_text(big);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(after, kDefaultsText);

  // A FIFO with no writer (reading it would wait forever) and a link to a device: replaced,
  // never read.
  const auto replace_with = [&](const std::function<void()>& make) {
    // mkfifo and create_symlink both fail on a name that exists, so the file of the step before
    // has to go first.
    fs::remove(path_);
    make();
    auto loaded = tray::load_settings(path_.string(), kProductDefaults);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, PersistedSettings{});
    // symlink_status looks at the entry itself and does not follow it. A link still in place would
    // fail here, so this shows that the entry was replaced and not written through.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
    EXPECT_EQ(read_file(path_), kDefaultsText);
  };
  replace_with([&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); });
  replace_with([&] { fs::create_symlink("/dev/zero", path_); });
}

TEST_F(SettingsFile, UnreadableEntryIsAnErrorAndLeftAlone) {
  // Unlike the damaged files above, a directory at this path is not repaired: the load reports the
  // error and the entry stays.
  fs::create_directory(path_);
  auto r = tray::load_settings(path_.string(), kProductDefaults);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("Is a directory"), std::string::npos) << r.error();
  EXPECT_TRUE(fs::is_directory(path_));
  fs::remove(path_);

  // A lone 0xE9 is é in Latin-1 but malformed in UTF-8. Such a file may hold readable settings in
  // another encoding, and the load fails without overwriting it with defaults.
  const std::string latin1 = "{\"zelvioHost\": \"caf\xe9\"}";
  write_file(path_, latin1);
  r = tray::load_settings(path_.string(), kProductDefaults);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("UTF-8"), std::string::npos) << r.error();
  EXPECT_EQ(read_file(path_), latin1);
}

TEST_F(SettingsFile, SaveFailsWhenTheFolderCannotBeWritten) {
  // A file where the folder should be: refused for every user, root included.
  write_file(dir_ / "blocked", "x");
  auto s = tray::save_settings((dir_ / "blocked" / "settings.json").string(), {});
  EXPECT_FALSE(s.ok());
  // The old file survives a failed save whole.
  write_file(path_, "{}");
  PersistedSettings bad;
  // The byte 0xFF cannot occur in UTF-8, so this record has no valid JSON text and the save has to
  // fail.
  bad.extra["broken"] = std::string("\xff");
  EXPECT_FALSE(tray::save_settings(path_.string(), bad).ok());
  EXPECT_EQ(read_file(path_), "{}");
  // Only "blocked" and settings.json remain: the failed saves left no temporary file in the
  // folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2);
}

TEST_F(SettingsFile, ExtraKeyNamedLikeAKnownKeyIsNotWrittenTwice) {
  PersistedSettings s;
  s.opacity = 0.5;
  // Clashes with the typed field. The field wins, so the file says 0.5 and the 0.9 is dropped;
  // writing both would produce a repeated known key, which the next load would answer with the
  // defaults.
  s.extra["opacity"] = 0.9;
  s.extra["zelvioHost"] = "global";
  ASSERT_TRUE(tray::save_settings(path_.string(), s).ok());
  EXPECT_EQ(read_file(path_),
            "{\n  \"opacity\": 0.5,\n  \"alwaysOnTop\": false,\n  \"startMinimised\": false,\n"
            "  \"zelvioHost\": \"global\"\n}");
  auto back = tray::load_settings(path_.string(), {});
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->opacity, 0.5);
}

TEST(Utf8, AcceptsOnlyWellFormedText) {
  // Covers sequences of two, three and four bytes beside plain ASCII.
  EXPECT_TRUE(shell::is_valid_utf8("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"));
  // In order: a lead byte with nothing after it, "/" in overlong forms of two and three bytes, the
  // surrogate U+D800, U+110000 just past the last code point, a byte that UTF-8 never uses, and a
  // continuation byte without a lead.
  for (const char* bad :
       {"\xc3", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff", "\x80"}) {
    EXPECT_FALSE(shell::is_valid_utf8(bad)) << bad;
  }
}

}  // namespace
