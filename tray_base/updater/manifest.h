// The release manifest: which platform entries a build looks for, how the manifest address is
// filled in, how a manifest is read and judged against the running version.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "shell/config.h"

namespace tray::updater {

// What a build is: operating system ("linux" or "windows", the two this program is built for),
// architecture ("x86_64") and the packaging it was produced for ("deb" on Linux, "nsis" on
// Windows; empty when the build carries none).
struct Target {
  std::string os;
  std::string arch;
  std::string kind;
};

// The target of this build: "linux"/"deb" or "windows"/"nsis", with the machine's architecture.
Target build_target();

// The platform keys a build looks for in a manifest, most specific first:
// "<os>-<arch>-<kind>" then "<os>-<arch>" (only the latter without a kind).
std::vector<std::string> candidate_targets(std::string_view os, std::string_view arch,
                                           std::string_view kind);

// Replaces {{current_version}}, {{target}}, {{arch}} and {{bundle_type}} (plain or
// percent-encoded) in a manifest address.
std::string substitute_placeholders(std::string url, std::string_view current_version,
                                    const Target& target);

// An RFC 3339 date-time ("2026-01-02T03:04:05.123+01:00") as seconds since 1970 UTC.
shell::Result<std::int64_t> parse_rfc3339(std::string_view s);

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  std::string version;  // as published, without a leading "v"
  shell::SemVer parsed_version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::string url;        // single-package manifests only
  std::string signature;  // single-package manifests only
};

// Reads a manifest body. Every rule violation answers an error text naming the member.
shell::Result<Manifest> parse_manifest(std::string_view body);

// What a check hands to the flow when a newer release exists.
struct UpdateOffer {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string download_url;
  std::string signature;
};

// Judges a manifest: the download entry is looked up whatever the version says (a manifest
// without an entry for this build is an error even when it is not newer), then the release is
// offered only when it ranks strictly above the running version.
shell::Result<std::optional<UpdateOffer>> judge_manifest(const Manifest& manifest,
                                                         const shell::SemVer& running,
                                                         const std::vector<std::string>& targets);

}  // namespace tray::updater
