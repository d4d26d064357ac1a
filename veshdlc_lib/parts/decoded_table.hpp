// A table decoded: each section's rows as named field values, and the rows to write in their
// order once mod rows are merged in.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "format/field_value.hpp"
#include "format/schema_catalogue.hpp"
#include "parts/mod_rows.hpp"

namespace veshdlc {

// One decoded row: values[i] is the field named (*names)[i]. The names belong to the schema
// catalogue, which outlives every row, so rows of one section share a single list of names.
struct row {
  const field_names* names = nullptr;
  std::vector<field_value> values;

  // The value of the named field, or nullptr when the row has no such field.
  const field_value* find(std::string_view name) const {
    for (std::size_t i = 0; i < names->size(); ++i) {
      if ((*names)[i] == name) return &values[i];
    }
    return nullptr;
  }
};

// A mod row with every value taken out, as a decoded row holds them.
inline row row_of(const mod_row& r) {
  row copy;
  copy.names = &r.names();
  copy.values.reserve(copy.names->size());
  for (std::size_t f = 0; f < copy.names->size(); ++f) copy.values.push_back(r.value(f));
  return copy;
}

// One section of a table: the rows decoded from the file, and the rows to write in their order
// (decoded rows, and copies of the mod rows merged in).
struct table_section {
  std::string name;
  const section_schema* schema = nullptr;
  std::vector<row> own_rows;
  std::deque<row> mod_rows;  // a deque: rows stay where they are as more are added
  std::vector<const row*> rows;
};

// The sections of one table in directory order (a repeated name keeps its first place). Moved,
// never copied: each section's rows point into its own_rows.
struct table_data {
  table_data() = default;
  table_data(table_data&&) = default;
  table_data& operator=(table_data&&) = default;
  table_data(const table_data&) = delete;
  table_data& operator=(const table_data&) = delete;

  std::vector<table_section> sections;

  table_section* find(std::string_view name) {
    for (table_section& s : sections) {
      if (s.name == name) return &s;
    }
    return nullptr;
  }
};

}  // namespace veshdlc
