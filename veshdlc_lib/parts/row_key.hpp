// Row keys: the value by which a mod row finds the game row it replaces, and by which the
// duplicate check tells which rows of two mod files are the same row.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "format/field_value.hpp"
#include "format/schema_catalogue.hpp"
#include "parts/decoded_table.hpp"
#include "parts/mod_rows.hpp"

namespace veshdlc {

class row_decoder;

// The row's key under the schema's primary_key: the field's value, or for a list of names a
// composite_key of the values of those names the row has. A missing single field gives null.
// REQUIRES: schema.has_primary_key.
field_value row_key(const row& r, const section_schema& schema);
field_value row_key(const mod_row& r, const section_schema& schema);

// Where row_key finds each key field in a decoded row of the schema: the index into keys of the
// first decoded field (code n, t, a or b) of that name, or npos when no decoded field has it.
std::vector<std::size_t> key_fields(const section_schema& schema);

// A table row's key, as row_key gives it for the decoded row, decoding only the key fields (fields
// as key_fields gives them) of the row's bytes; raw is scratch space for the decoder.
field_value row_key(const row_decoder& decoder, const section_schema& schema,
                    const std::vector<std::size_t>& fields, std::string_view bytes,
                    std::vector<field_value>& raw);

// The composite key's name: the names of a primary_key list joined with "_".
std::string joined_key_name(const field_names& names);

}  // namespace veshdlc
