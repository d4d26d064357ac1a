// Rows and tables as they live in memory between reading a table and writing it again.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "field_value.hpp"
#include "mod_rows.hpp"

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

// The mod rows a section gets, file by file in loading order.
class mod_row_list {
 public:
  void add(mod_rows&& rows) {
    count_ += rows.size();
    files_.push_back(std::move(rows));
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Every row, in loading order.
  std::vector<mod_row> all() const {
    std::vector<mod_row> rows;
    rows.reserve(count_);
    for (const mod_rows& file : files_) {
      for (std::size_t i = 0; i < file.size(); ++i) rows.push_back({&file, static_cast<std::uint32_t>(i)});
    }
    return rows;
  }

 private:
  std::deque<mod_rows> files_;  // a deque: rows stay where they are while files are added
  std::size_t count_ = 0;
};

// The mod rows of every section, in loading order, as the mod files gave them.
using mod_row_map = std::unordered_map<std::string, mod_row_list>;

struct section_schema;

// One section of a validated mod file: its rows in the schema's field order.
struct mod_section {
  std::string name;
  const section_schema* schema = nullptr;  // nullptr for an empty member (not checked)
  mod_rows rows;
};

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

// A row as the writer emits it: a mod row (row mod_index of mod), or the backup's row by its
// index. For a mod row, index is the backup's row it replaced, or no_row when its key is new to
// the table.
struct row_ref {
  static constexpr std::uint32_t no_row = UINT32_MAX;
  const mod_rows* mod = nullptr;
  std::uint32_t mod_index = 0;
  std::uint32_t index = 0;

  row_ref() = default;
  row_ref(std::nullptr_t, std::uint32_t game_row) : index(game_row) {}
  row_ref(mod_row r, std::uint32_t replaced) : mod(r.rows), mod_index(r.index), index(replaced) {}

  mod_row mod_row_of() const { return {mod, mod_index}; }
};

// One section of a table being rewritten: every row of the backup in order, or the merged rows,
// or the rows of a decoded table.
struct merged_section {
  const raw_section* raw = nullptr;
  bool merged = false;
  std::vector<row_ref> rows;  // when merged
  std::vector<const row*> decoded;  // instead of rows, for a decoded table: every row

  std::size_t row_count() const {
    return !merged ? raw->count : !decoded.empty() ? decoded.size() : rows.size();
  }
  row_ref at(std::size_t i) const {
    return merged ? rows[i] : row_ref{nullptr, static_cast<std::uint32_t>(i)};
  }
};

}  // namespace veshdlc
