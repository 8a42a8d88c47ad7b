/*
 * Checks how an updater turns a release manifest into a decision: an offer, nothing newer, or an
 * error. The path under test starts with the target keys for a system, goes through
 * parse_manifest, which validates the JSON, and ends in judge_manifest, which picks the platform
 * entry and compares versions. Placeholder substitution in the update address and the strict date
 * parser are tested on their own. The judging tests all use the same running version, 2.0.6, so
 * the versions in their manifests have meaning only relative to it.
 */
#include <gtest/gtest.h>

#include "tray_base/updater/manifest.h"

namespace {

using namespace tray::updater;

// Dereferencing without a check is fine only because the literal is a valid version; a replacement
// must be one too.
shell::SemVer running() {
  return *shell::SemVer::parse("2.0.6");
}

// The order is the order of preference: the key with the package kind comes before the generic
// one, and the first key found in the manifest is used.
const std::vector<std::string> kLinux = {"linux-x86_64-deb", "linux-x86_64"};
const std::vector<std::string> kWindows = {"windows-x86_64-nsis", "windows-x86_64"};

TEST(UpdaterTargets, KeysFromOsArchAndKind) {
  EXPECT_EQ(candidate_targets("windows", "x86_64", "nsis"), kWindows);
  EXPECT_EQ(candidate_targets("linux", "x86_64", "deb"), kLinux);
  // Without a package kind only the generic key remains.
  EXPECT_EQ(candidate_targets("windows", "x86_64", ""), std::vector<std::string>{"windows-x86_64"});
  // Only the two systems the program is built for have keys; this build is one of them.
  const Target t = build_target();
#if defined(__linux__)
  EXPECT_EQ(t.os, "linux");
  EXPECT_EQ(t.kind, "deb");
#else
  EXPECT_EQ(t.os, "windows");
  EXPECT_EQ(t.kind, "nsis");
#endif
#if defined(__x86_64__) || defined(_M_X64)
  // The expected lists name x86_64, so the comparison is compiled only for that architecture.
  EXPECT_EQ(candidate_targets(t.os, t.arch, t.kind), t.os == "linux" ? kLinux : kWindows);
#endif
}

TEST(UpdaterTargets, PlaceholdersPlainAndPercentEncoded) {
  Target t{"linux", "x86_64", "deb"};
  // {{target}} stands for the system name alone, not for a combined key such as linux-x86_64.
  EXPECT_EQ(substitute_placeholders(
                "https://h/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}", "2.0.6", t),
            "https://h/linux/x86_64/2.0.6?k=deb");
  // Braces written as %7B and %7D must be recognised as well, and an empty package kind is sent as
  // "unknown" so that the path segment does not disappear.
  EXPECT_EQ(substitute_placeholders("https://h/%7B%7Bcurrent_version%7D%7D/%7B%7Bbundle_type%7D%7D/"
                                    "%7B%7Barch%7D%7D/%7B%7Btarget%7D%7D",
                                    "2.0.6", Target{"windows", "x86_64", ""}),
            "https://h/2.0.6/unknown/x86_64/windows");
  const std::string plain = "https://h/releases/latest/download/latest.json";
  EXPECT_EQ(substitute_placeholders(plain, "2.0.6", t), plain);
}

TEST(UpdaterRfc3339, AcceptsValidTimes) {
  // An offset is subtracted to reach UTC: 06:49:19+01:00 is 05:49:19Z. Fractions of a second are
  // dropped. Second 60 counts as 59, so 23:59:60-00:30 on 29 February becomes 00:29:59 UTC on 1
  // March, which is 1709252999.
  struct Case {
    const char* text;
    std::int64_t unix;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2026-12-14T05:49:19Z", 1797227359},
      {"2026-12-14T06:49:19+01:00", 1797227359},
      {"2026-12-14t05:49:19.123456z", 1797227359},
      {"2024-02-29T23:59:60-00:30", 1709252999},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.unix) << c.text;
  }
}

TEST(UpdaterRfc3339, RejectsInvalidTimesWithReason) {
  // A time without an offset counts as cut short, and a dot must be followed by at least one
  // digit. Range errors include dates missing from the calendar, such as 29 February 2025, and
  // hour 24.
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "premature end of input"},
      {"2026-12-14", "premature end of input"},
      {"2026-12-14T05:49:19", "premature end of input"},
      {"2026-12-14T05:49:19.Z", "input contains invalid characters"},
      {"2026/12/14T05:49:19Z", "input contains invalid characters"},
      {"yesterday", "input contains invalid characters"},
      {"2026-12-14T05:49:19Z ", "trailing input"},
      {"2026-13-01T00:00:00Z", "input is out of range"},
      {"2025-02-29T00:00:00Z", "input is out of range"},
      {"2026-12-14T24:00:00Z", "input is out of range"},
      {"2026-12-14T05:49:19+24:00", "input is out of range"},
  };
  for (const auto& c : cases) {
    auto r = parse_rfc3339(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

TEST(UpdaterManifest, RejectsInvalidManifestsWithTheirTexts) {
  // The url and signature at the top level are required only when there is no platforms member.
  // parse_manifest is not told the target, so a faulty platform entry is an error for whichever
  // build reads it.
  struct Case {
    const char* body;
    const char* error;  // the whole text, or its start when it ends in "*"
  } cases[] = {
      {"not json", "the update manifest is not valid JSON: *"},
      {"[1]", "the update manifest is not a JSON object"},
      {R"({"url":"https://x","signature":"s"})",
       "the `version` field was not set on the updater response"},
      {R"({"version":2,"url":"u","signature":"s"})",
       "invalid type for `version`: expected a string"},
      {R"({"version":"2.1","url":"u","signature":"s"})", "invalid value for `version`: *"},
      {R"({"version":"2.1.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"2.1.0","url":"https://x"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"2.1.0","url":"u","signature":"s","pub_date":"2026-13-01T00:00:00Z"})",
       "invalid value for `pub_date`: input is out of range"},
      {R"({"version":"2.1.0","url":"u","signature":"s","pub_date":"soon"})",
       "invalid value for `pub_date`: input contains invalid characters"},
      {R"({"version":"2.1.0","url":"u","signature":"s","notes":5})",
       "invalid type for `notes`: expected a string"},
      {R"({"version":"2.1.0","platforms":[]})", "invalid type for `platforms`: expected an object"},
      {R"({"version":"2.1.0","platforms":{"linux-x86_64":{"url":"u"}}})",
       "the `signature` field was not set on platform `linux-x86_64`"},
      {R"({"version":"2.1.0","platforms":{"linux-x86_64":{"url":1,"signature":"s"}}})",
       "invalid type for `url` of platform `linux-x86_64`: expected a string"},
  };
  for (const auto& c : cases) {
    auto r = parse_manifest(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    std::string want = c.error;
    // The star marks messages that end in a detail from a lower-level parser. Only the fixed start
    // is compared, and the size check makes sure that some detail follows it.
    if (!want.empty() && want.back() == '*') {
      want.pop_back();
      EXPECT_EQ(r.error().substr(0, want.size()), want) << c.body;
      EXPECT_GT(r.error().size(), want.size()) << c.body;
    } else {
      EXPECT_EQ(r.error(), want) << c.body;
    }
  }
}

TEST(UpdaterManifest, ReadsMembers) {
  // The unknown member "extra" must be ignored, so that manifests can gain fields without breaking
  // programs already installed.
  auto m = parse_manifest(R"({"name":"v2.1.0","notes":"n","pub_date":"2026-12-14T05:49:19Z",
      "url":"https://top","signature":"topsig","extra":true})");
  ASSERT_TRUE(m.ok()) << m.error();
  EXPECT_EQ(m->version, "2.1.0");  // "name" in place of "version", leading "v" dropped
  EXPECT_EQ(m->notes, "n");
  EXPECT_EQ(m->pub_date, "2026-12-14T05:49:19Z");
  EXPECT_EQ(m->url, "https://top");
  // "version" wins over "name"; null optional members count as absent.
  auto both = parse_manifest(
      R"({"version":"2.2.0","name":"9.9.9","notes":null,"pub_date":null,"url":"u","signature":"s"})");
  ASSERT_TRUE(both.ok()) << both.error();
  EXPECT_EQ(both->version, "2.2.0");
  EXPECT_FALSE(both->notes.has_value());
}

TEST(UpdaterManifest, JudgesVersionAndPlatformEntry) {
  // A case has three possible outcomes: an error text, an offer with the given url, or neither,
  // which means success with nothing newer. The error defaults to null so that most rows can leave
  // it out.
  struct Case {
    const char* name;
    const char* body;
    std::optional<std::string> offer_url;  // nullopt: nothing newer
    const char* error = nullptr;
  } cases[] = {
      {"equal version, generic entry: nothing newer",
       R"({"version":"2.0.6","platforms":{"linux-x86_64":{"url":"g","signature":"s"}}})",
       std::nullopt},
      {"equal version, no entry for this build: error although not newer",
       R"({"version":"2.0.6","platforms":{"windows-x86_64":{"url":"w","signature":"s"}}})",
       std::nullopt, "None of the fallback platforms `linux-x86_64-deb, linux-x86_64`*"},
      {"newer, only the generic entry: used",
       R"({"version":"2.1.0","platforms":{"linux-x86_64":{"url":"g","signature":"s"}}})", "g"},
      {"newer, both entries: the kind-specific one wins",
       R"({"version":"2.1.0","platforms":{"linux-x86_64":{"url":"g","signature":"s"},
          "linux-x86_64-deb":{"url":"d","signature":"sd"}}})",
       "d"},
      {"newer, neither entry",
       R"({"version":"2.1.0","platforms":{"windows-x86_64-nsis":{"url":"w","signature":"s"}}})",
       std::nullopt, "None of the fallback platforms `*"},
      {"platforms present: the top-level url is not used",
       R"({"version":"2.1.0","url":"top","signature":"s","platforms":{}})", std::nullopt,
       "None of the fallback platforms `*"},
      {"single-package manifest", R"({"version":"2.0.7","url":"top","signature":"s"})", "top"},
      {"older release: never a downgrade", R"({"version":"2.0.5","url":"top","signature":"s"})",
       std::nullopt},
      {"pre-release of the running version ranks below it",
       R"({"version":"2.0.6-rc.1","url":"top","signature":"s"})", std::nullopt},
      {"newer pre-release", R"({"version":"2.0.7-beta","url":"top","signature":"s"})", "top"},
      {"a rebuild of the running version (+build.n) is newer",
       R"({"version":"2.0.6+build.5","url":"top","signature":"s"})", "top"},
      {"a pre-release of the running version with build metadata still ranks below it",
       R"({"version":"2.0.6-rc.1+build.5","url":"top","signature":"s"})", std::nullopt},
      {"a newer release with build metadata",
       R"({"version":"2.0.7+1","url":"top","signature":"s"})", "top"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.body);
    ASSERT_TRUE(m.ok()) << c.name << ": " << m.error();
    // The platform entry is looked up before the versions are compared, which is why an equal
    // version without an entry for this build is an error. Build metadata counts here, although
    // SemVer precedence ignores it: 2.0.6+build.5 is newer than 2.0.6, while 2.0.6-rc.1+build.5
    // still ranks below it.
    auto r = judge_manifest(*m, running(), kLinux);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.name;
      std::string want = c.error;
      if (want.back() == '*') want.pop_back();
      EXPECT_EQ(r.error().substr(0, want.size()), want) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    // The result has two layers: ok() says that the manifest could be judged, and has_value() says
    // whether there is something to offer.
    if (!c.offer_url) {
      EXPECT_FALSE(r->has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(r->has_value()) << c.name;
    EXPECT_EQ((*r)->download_url, *c.offer_url) << c.name;
  }
}

TEST(UpdaterManifest, OfferCarriesVersionNotesDateAndSignature) {
  auto m = parse_manifest(R"({"version":"2.1.0","notes":"Fixes","pub_date":"2026-12-01T00:00:00Z",
      "platforms":{"windows-x86_64-nsis":{"url":"n","signature":"sig-n"},
                   "windows-x86_64":{"url":"w","signature":"sig-w"}}})");
  ASSERT_TRUE(m.ok());
  auto r = judge_manifest(*m, running(), candidate_targets("windows", "x86_64", "nsis"));
  ASSERT_TRUE(r.ok() && r->has_value());
  // The reference points into r, so r has to outlive it.
  const UpdateOffer& o = **r;
  EXPECT_EQ(o.version, "2.1.0");
  EXPECT_EQ(o.notes, "Fixes");
  EXPECT_EQ(o.date, "2026-12-01T00:00:00Z");
  EXPECT_EQ(o.download_url, "n");
  // The signature must come from the same entry as the url, since it was made for that one file; a
  // mix of both entries would show up here as sig-w.
  EXPECT_EQ(o.signature, "sig-n");
}

}  // namespace
