/*
 * Passes whole files through binary streams, so no line ending is translated; each stream closes
 * as its function returns, flushing what was written.
 */
#include "common/files.h"

#include <fstream>
#include <sstream>

namespace test_support {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace test_support
