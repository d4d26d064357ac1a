// Texts of values inside the tool's messages, and the message templates that hold them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "format/field_value.hpp"

namespace veshdlc {

// The text of a value standing directly in a message: strings unquoted; lists as [a, b];
// composite keys as (a, b) or (a,); strings inside those in single quotes; doubles in their
// shortest round-trip form; booleans as True and False.
std::string text_form(const field_value& value);

// The text of a double alone (100.0, 1.5, 1e+16, 1e-05, inf, nan).
std::string double_text(double d);

// The pattern with {0}, {1}, ... replaced by the matching argument, and {} by the next one, in
// {fmt}'s syntax (a brace of the text itself is written twice); an argument is not filled in again.
std::string fill_template(std::string_view pattern, std::initializer_list<std::string_view> args);

// A 32-bit number as 0x and eight lower-case hex digits (a section's crc).
std::string hex32(std::uint32_t v);

}  // namespace veshdlc
