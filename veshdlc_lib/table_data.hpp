// Rows and tables as they live in memory between reading a table and writing it again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "field_value.hpp"

namespace veshdlc {

using field_names = std::vector<std::string>;

// One row: values[i] is the field named (*names)[i]. The names belong to the schema catalogue,
// which outlives every row, so rows of one section share a single list of names.
struct row {
  const field_names* names = nullptr;
  std::vector<field_value> values;
  std::uint32_t source = 0;  // a mod row's file: its place in the loading order

  // The value of the named field, or nullptr when the row has no such field.
  const field_value* find(std::string_view name) const {
    for (std::size_t i = 0; i < names->size(); ++i) {
      if ((*names)[i] == name) return &values[i];
    }
    return nullptr;
  }
};

// The mod rows of every section, in loading order, as the mod files gave them.
using mod_row_map = std::unordered_map<std::string, std::vector<row>>;

struct section_schema;

// One section of a validated mod file: its rows in the schema's field order.
struct mod_section {
  std::string name;
  const section_schema* schema = nullptr;  // nullptr for an empty member (not checked)
  std::vector<row> rows;
};

// One section of a table: the rows decoded from the file, and the rows to write in their order
// (decoded rows and mod rows, which stay owned by the mod loader).
struct table_section {
  std::string name;
  const section_schema* schema = nullptr;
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

// A section as it lies in a table file, every row checked but none decoded: the writer re-encodes
// such rows straight from the file's bytes. The bytes belong to whoever read the file.
struct raw_section {
  std::string name;
  const section_schema* schema = nullptr;
  std::string_view rows;  // count rows of entry_length bytes each
  std::uint32_t count = 0;
  std::uint32_t entry_length = 0;

  std::string_view row_bytes(std::uint32_t index) const {
    return rows.substr(static_cast<std::size_t>(index) * entry_length, entry_length);
  }
};

struct raw_table {
  std::string_view file;  // the whole file: strings and arrays are found by absolute offset
  std::vector<raw_section> sections;
};

// A row as the writer emits it: a mod row, or the backup's row by its index. For a mod row, index
// is the backup's row it replaced, or no_row when its key is new to the table.
struct row_ref {
  static constexpr std::uint32_t no_row = UINT32_MAX;
  const row* mod = nullptr;
  std::uint32_t index = 0;
};

// One section of a table being rewritten: every row of the backup in order, or the merged rows.
struct merged_section {
  const raw_section* raw = nullptr;
  bool merged = false;
  std::vector<row_ref> rows;  // when merged

  std::size_t row_count() const { return merged ? rows.size() : raw->count; }
  row_ref at(std::size_t i) const { return merged ? rows[i] : row_ref{nullptr, static_cast<std::uint32_t>(i)}; }
};

}  // namespace veshdlc
