// What a run of the installer would do in a game folder, found with the run's own parts but
// without writing anything: the mod files loaded in order with their conflicts, then each of the
// eight tables read (from its backup, or from the table a run would back up first), merged and
// built into the bytes the run would write. Like a run, it ends at the first problem that would
// stop one.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/schema_catalogue.hpp"
#include "format/table_format.hpp"
#include "parts/duplicate_check.hpp"
#include "parts/game_folder.hpp"
#include "parts/merged_table.hpp"
#include "parts/problem.hpp"

namespace veshdlc {

// One of the eight tables, as the run meets it.
struct table_preview {
  std::string table;         // its name, "t_item.tbl"
  std::string source;        // the file the run reads: the backup, or the table when no backup is there yet
  bool backup_made = false;  // the run would make the backup from the table first
  bool is_table = true;      // false: the source does not begin with "#TBL"
  std::vector<directory_entry> entries;      // the source's directory
  std::vector<std::string> missing_schemas;  // sections without a schema: the table is left alone
  bool rebuilt = false;                      // the run writes the table
  // The lines the run shows for this table before its write, in order.
  std::vector<std::string> messages;

  // While the preview's callback runs, for a table that is read: the reader's result, the merged
  // sections (when rebuilt) and the bytes the run writes (when rebuilt).
  const raw_table* read = nullptr;
  const std::vector<merged_section>* merged = nullptr;
  std::string_view image;
};

struct run_preview {
  std::vector<std::string> mod_files;  // loaded, in loading order (a mod row's source is its place here)
  mod_row_map mod_rows;                // every mod row loaded, by section
  std::vector<duplicate_conflict> conflicts;  // the warnings of the mod files, in order
  std::optional<problem> stop;                // the problem that would stop the run, if any
  std::vector<table_preview> tables;          // the tables present, up to the stop (included)
};

// Previews a run in root with the catalogue and the scan of its table files. on_table, when given,
// sees each table once it is read and built, with the preview so far (the views in the table are
// valid during the call only). leave_out, when given, names the mod files the run is previewed
// without, as if they were not in the folder.
run_preview preview_run(
    const std::filesystem::path& root, const schema_catalogue& catalogue, const table_file_scan& scan,
    const std::function<void(const table_preview&, const run_preview&)>& on_table = nullptr,
    const std::function<bool(const std::string&)>& leave_out = nullptr);

}  // namespace veshdlc
