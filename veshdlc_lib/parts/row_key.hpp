// Row keys: the value by which a mod row finds the game row it replaces, and by which the
// duplicate check tells which rows of two mod files are the same row.
#pragma once

#include <string>

#include "format/field_value.hpp"
#include "format/schema_catalogue.hpp"
#include "parts/decoded_table.hpp"
#include "parts/mod_rows.hpp"

namespace veshdlc {

// The row's key under the schema's primary_key: the field's value, or for a list of names a
// composite_key of the values of those names the row has. A missing single field gives null.
// REQUIRES: schema.has_primary_key.
field_value row_key(const row& r, const section_schema& schema);
field_value row_key(const mod_row& r, const section_schema& schema);

// The composite key's name: the names of a primary_key list joined with "_".
std::string joined_key_name(const field_names& names);

}  // namespace veshdlc
