// Rows and tables as they live in memory between reading a table and writing it again.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "field_value.hpp"

namespace veshdlc {

using field_names = std::vector<std::string>;

// One row: values[i] is the field named (*names)[i]. The names belong to the schema catalogue,
// which outlives every row, so rows of one section share a single list of names.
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

// One section of a table: the rows decoded from the file, and the rows to write in their order
// (decoded rows and mod rows, which stay owned by the mod loader).
struct table_section {
  std::string name;
  std::vector<row> own_rows;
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
