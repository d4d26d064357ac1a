// The merge of mod rows into a table by primary key: a mod row whose key is a game row's takes
// that row's place, a mod row with a new key is added after the game's rows, and of several mod
// rows with one key the last one loaded wins, at the place where the key first stood.
#pragma once

#include <vector>

#include "parts/merged_table.hpp"

namespace veshdlc {

// The rows of each section of a table the reader has checked, with mod_rows merged in: a section
// that mod_rows does not name keeps its rows as they are (not merged). For a merged row from a
// mod file, row_ref::index tells which game row it replaced (no_row: a key new to the table).
std::vector<merged_section> merge_table(const raw_table& table, const mod_row_map& mod_rows);

// The same merge on the decoded view of a table: each section's rows become the merged rows.
void merge_table(table_data& table, const mod_row_map& mod_rows);

}  // namespace veshdlc
