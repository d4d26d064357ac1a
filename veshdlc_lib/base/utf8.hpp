// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace veshdlc {

// Length of the longest valid UTF-8 prefix of text (text.size() when all of it is valid).
std::size_t valid_utf8_prefix(std::string_view text);

inline bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

// Whether text holds a zero byte with valid UTF-8 before it (the zero ends a string of a table).
bool valid_utf8_up_to_zero(std::string_view text);

// Number of code points in text, which must be valid UTF-8.
std::size_t count_code_points(std::string_view text);

// Appends the UTF-8 form of code point c (REQUIRES: c is at most U+10FFFF and not a surrogate).
void append_utf8(std::string& out, char32_t c);

}  // namespace veshdlc
