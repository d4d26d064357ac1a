// The schema catalogue: for each (section name, entry length), how a row is laid out and what its
// fields are called.
//
// The catalogue file is a JSON array of records:
//   {"table_header": <section name>, "schema_length": <entry length>, "schema": <section schema>}
// and a section schema is {} (no schema) or
//   {"schema": <layout>, "sch_len": <bytes>, "keys": [<field>...], "values": "<codes>" or ["n", ...],
//    "primary_key": <field> or [<field>...] (optional), "unique_values": [<field>...] (optional)}
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "format/field_value.hpp"
#include "format/layout.hpp"

namespace veshdlc {

// The names of a section's fields, in schema order. The catalogue owns them and outlives every
// row, so the rows of one section share one list.
using field_names = std::vector<std::string>;

// What a type code says about a field: a number, a string offset, or an array's offset and count
// with 32- or 16-bit elements. Any other code leaves the field out of decoded rows.
enum class field_code { number, text, array32, array16, other };

// The width of one element of an array field's code (4 for a, 2 for b); 0 for any other code.
constexpr std::size_t element_width(field_code code) {
  return code == field_code::array32 ? 4 : code == field_code::array16 ? 2 : 0;
}

constexpr bool is_array(field_code code) { return element_width(code) != 0; }

field_code parse_field_code(std::string_view code);

// Where one field of a schema lies among a row's layout values: a number or a string takes one
// value, an array two (its offset, then its count), a field of any other code none.
struct field_place {
  field_code code = field_code::other;
  std::size_t value = 0;  // the index of the field's first layout value
  std::size_t count = 0;  // how many layout values it takes
};

struct section_schema {
  bool present = false;  // false: the catalogue has no schema for the pair
  std::string problem;   // non-empty when the schema's members cannot be used; says why
  // The same for "primary_key" and "unique_values", which only mod rows and their merge use.
  std::string key_problem;

  std::string layout_text;
  std::optional<layout> row_layout;  // empty when layout_text does not parse
  std::string layout_problem;        // why it does not parse
  std::int64_t sch_len = 0;
  std::int64_t schema_length = 0;  // the entry length of the catalogue record
  field_names keys;
  std::vector<std::string> code_texts;  // one per type code, as written
  std::vector<field_code> codes;
  field_names decoded_names;  // keys whose code is one of n, t, a, b
  bool repeated_keys = false;  // two keys share a name
  // One place per field that has both a name and a type code, in keys order; plan_values is the
  // number of layout values they take together.
  std::vector<field_place> plan;
  std::size_t plan_values = 0;

  bool has_primary_key = false;
  bool composite_primary_key = false;  // primary_key given as an array of names
  field_names primary_key;             // one name, or the names of a composite key
  field_names unique_values;
};

class schema_catalogue {
 public:
  // Fills the catalogue from a parsed catalogue file. On a structural fault, returns a description
  // naming the record's index and what is wrong, and leaves the catalogue as it was.
  std::optional<std::string> load(const field_value& document);

  // The schema for the pair, or nullptr.
  const section_schema* find(const std::string& name, std::uint32_t entry_length) const;

  bool empty() const { return schemas_.empty(); }

 private:
  std::map<std::pair<std::string, std::int64_t>, section_schema> schemas_;
};

}  // namespace veshdlc
