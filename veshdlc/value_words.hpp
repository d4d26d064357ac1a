// A mod row's value that its table cannot store, in the words of the author who wrote it: what is
// wrong with the value and what its field takes, found from the field's layout code.
#pragma once

#include <optional>
#include <string>

#include "format/field_value.hpp"
#include "format/schema_catalogue.hpp"

namespace veshdlc::cli {

struct value_words {
  std::string what;   // "75.0 is not written as a whole number", "-1 is out of range", ...
  std::string takes;  // "\"category\" takes whole numbers from 0 to 65535", ...
};

// The words for `value`, which the mod row gives field `field` of a section of this schema, when
// the layout code of the field's place refuses it; nothing when no place of the field does (an
// array, a field without a type code of its own, a value its code takes).
std::optional<value_words> refused_value_words(const section_schema& schema, const std::string& field,
                                               const field_value& value);

// The words for `value` in field `field` when the layout code `code` of its place refuses it;
// nothing when that code takes it.
std::optional<value_words> refused_value_words(char code, const std::string& field, const field_value& value);

}  // namespace veshdlc::cli
