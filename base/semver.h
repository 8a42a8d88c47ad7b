// Semantic versions and their order, as the updater compares releases.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace shell {

// A semantic version: major.minor.patch[-pre][+build].
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // without the leading "-"
  std::string build;  // without the leading "+"

  std::string text() const;
  static Result<SemVer> parse(std::string_view text);
};

// Version order: major, minor, patch, then pre-release (a release ranks above its pre-releases;
// identifiers compared numerically or by bytes), then build metadata (a version with it ranks
// above the same version without; two builds compare their identifiers as pre-releases do), so
// a rebuild "2.0.6+build.5" is offered to a running "2.0.6".
int compare(const SemVer& a, const SemVer& b);

}  // namespace shell
