// Whole-file reads and writes for tests, in binary. They report nothing themselves: a test
// checks what it reads back.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace test_support {

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// Makes the file hold exactly `text` (created when missing, emptied first when not).
void write_file(const std::filesystem::path& path, std::string_view text);

}  // namespace test_support
