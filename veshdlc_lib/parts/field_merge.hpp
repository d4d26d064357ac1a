// The merge of mod rows field by field, for the merged patch: a mod file that loads after every
// other and holds, for each key that two or more mod files give in a keyed section, the game's row
// with each field that some mod file changes taken from the last one that changes it.
//
// Each mod file's rows are taken as a run takes them (of several rows with one key in a file, the
// last). A mod row changes a field when the value the table would store for it differs from the game
// row's (the last game row with the key, as the run reads it): a float by its bytes, true as 1, an
// array as one value. A key the game lacks takes the last mod file's row whole, as a run does.
// What a patch cannot hold is left out, with the reason: rows that differ between the tables that
// hold their section, a value the run would refuse, a game value that JSON cannot carry exactly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/field_value.hpp"
#include "format/schema_catalogue.hpp"
#include "parts/mod_rows.hpp"
#include "parts/problem.hpp"
#include "parts/raw_table.hpp"

namespace veshdlc {

// How every patch's name ends; a mod file named so is a patch, never an input of the merge.
constexpr std::string_view kPatchEnding = "~merged_patch.veshdlc.json";

// Whether a mod file's name is a patch's (ending as the host's file system compares names).
bool is_patch_name(std::string_view name);

// The name of the patch for the mod files in the order a run loads them (patches among them left
// out): kPatchEnding, or, when the last mod file's name loads after that, the last mod file's name
// with "~merged_patch" put before its ".veshdlc.json".
std::string patch_name(const std::vector<std::string>& mod_files);

// A field's origin when no mod file changes it.
constexpr std::uint32_t kFromGame = UINT32_MAX;

// One row of the patch, complete.
struct patch_row {
  field_value key;
  std::vector<field_value> values;     // in the schema's field order
  std::vector<std::uint32_t> origins;  // by field: the mod file it comes from (its place), or kFromGame
};

struct patch_section {
  std::string name;
  const section_schema* schema = nullptr;  // of the first table that holds the section
  std::vector<patch_row> rows;             // in the order a run writes them
};

// A field's value in one mod file.
struct field_change {
  std::uint32_t mod = 0;
  field_value value;
};

// A field that two or more mod files change to values the table stores differently.
struct field_conflict {
  std::string table;
  std::string section;
  field_value key;
  std::string field;
  std::vector<field_change> values;  // every mod file that changes it, in loading order
  std::uint32_t kept = 0;            // the last of them
};

enum class left_out_kind {
  // No table's merged row, written to every table that holds the section, stores there what that
  // table's merge gives: other_table's row stores otherwise in table, at field.
  tables_differ,
  refused_value,  // the run would refuse the value of field, from mod; refusal says how
  inexact_value,  // the game's value of field cannot be written as JSON exactly (a NaN's payload)
};

// A key that the patch does not hold: the run keeps taking the last mod file's row whole.
struct left_out_row {
  left_out_kind kind = left_out_kind::tables_differ;
  std::string table;
  std::string section;
  field_value key;
  std::string field;               // empty for tables whose sections have other fields
  std::string other_table;         // tables_differ: the first table that holds the section
  std::uint32_t mod = kFromGame;   // refused_value
  std::optional<problem> refusal;  // refused_value: the writer's problem
};

struct field_merge_result {
  std::vector<patch_section> sections;  // sections with rows, in the order the tables meet them
  std::vector<field_conflict> conflicts;
  std::vector<left_out_row> left_out;

  std::size_t row_count() const;
};

// The merge, fed the tables a run writes one by one, in the run's order.
class field_merge {
 public:
  field_merge();
  ~field_merge();
  field_merge(const field_merge&) = delete;
  field_merge& operator=(const field_merge&) = delete;

  // Merges the keyed sections of a table the run writes, as the reader left it (from the file the
  // run reads); the table's views need only last for the call. mod_rows holds every mod row
  // loaded, by section, each row's source its mod file's place in the loading order: the same
  // rows for every table, which must outlive the merge (the map that holds them may move).
  void add_table(const std::string& table_name, const raw_table& table, const mod_row_map& mod_rows);

  field_merge_result finish();

 private:
  struct state;
  std::unique_ptr<state> state_;
};

// The patch's bytes: one mod file of the sections' rows, each an object of every field, as the
// installer writes JSON, with a line end.
std::string patch_text(const field_merge_result& merged);

}  // namespace veshdlc
