// field_value to JSON text: four spaces of indent per level, members in stored order, ": " after
// names, every non-ASCII character as a lower-case \uXXXX escape (surrogate pairs above U+FFFF),
// [] and {} for empty containers, no line end at the end. Doubles in their shortest round-trip form;
// NaN and the infinities as NaN, Infinity and -Infinity.
//
// In strings: \" \\ \b \f \n \r \t, \u00xx for the other characters below U+0020 and U+007F, '/' as
// it is; a byte that is not UTF-8 as \ufffd. A composite key is written as an array, a
// byte_string as a string of one character per byte (neither belongs in a JSON document).
#pragma once

#include <cstddef>
#include <string>

#include "format/field_value.hpp"

namespace veshdlc {

std::string json_text(const field_value& value);

// json_text of a value that stands `depth` levels deep in a document, appended to out: its lines
// after the first are indented for that depth. A writer that frames a document itself, a piece at
// a time, gives the bytes json_text would give for the whole.
void append_json_text(std::string& out, const field_value& value, std::size_t depth);

}  // namespace veshdlc
