// Shared by the fuzz targets: the input as text, and a split of it into parts at NUL bytes (for
// parsers that take more than one text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Up to `n` parts, split at NUL bytes; missing parts are empty.
inline std::vector<std::string> parts(const std::uint8_t* data, std::size_t size, std::size_t n) {
  std::vector<std::string> out(n);
  std::string_view rest = text(data, size);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t nul = i + 1 < n ? rest.find('\0') : std::string_view::npos;
    out[i] = std::string(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return out;
}

// A property the target checks: a failure is a finding, reported as a crash.
inline void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace fuzz
