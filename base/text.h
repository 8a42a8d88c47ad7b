// Text helpers shared by the file formats.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The text with the ASCII letters A to Z lowered; every other byte (non-ASCII included) stays.
// Independent of the locale, unlike std::tolower.
std::string ascii_lower(std::string_view text);

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The text with every byte but the unreserved ones (A-Z a-z 0-9 - . _ ~) written as "%" and two
// upper-case hex digits: safe as a query value.
std::string percent_encoded(std::string_view text);

// The text with each "%" and two hex digits replaced by that byte; a "%" not followed by two
// hex digits stays as it is.
std::string percent_decoded(std::string_view text);

}  // namespace shell
