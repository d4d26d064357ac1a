// Texts of data inside veshdlc's text output, which gives one thing a line: a text holding a line
// break or another control character would break a line in two or hide what it holds.
#pragma once

#include <string>
#include <string_view>

#include "format/field_value.hpp"

namespace veshdlc::cli {

// The text as it stands when it holds no control character (U+0000 to U+001F, U+007F to U+009F)
// and no double quote (a backslash alone leaves it as it stands); otherwise in double quotes,
// escaped as in a JSON string: \" \\ \n \r \t, and \u00XX for the other control characters. Any
// other character, and a byte that is not UTF-8, is written as it is.
std::string shown_text(std::string_view text);

// A value as shown_text shows a string, and any other value in its text_form (whose strings
// within lists and keys are quoted and escaped already).
std::string shown_value(const field_value& value);

}  // namespace veshdlc::cli
