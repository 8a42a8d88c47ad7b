// Text helpers shared by the file formats.
#pragma once

#include <string_view>

namespace shell {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace shell
