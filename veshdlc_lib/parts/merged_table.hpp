// A table as the merge leaves it for the writer: for each section, which rows to write in which
// order, each a backup's row or a mod row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parts/decoded_table.hpp"
#include "parts/mod_rows.hpp"
#include "parts/raw_table.hpp"

namespace veshdlc {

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
