// vesh_tables: the one object of a run, and the run's one sequence. It holds the registries (the
// schema catalogue, what the scan of the table files found, every mod row read) and the steps of a
// run: tidy, catalogue, scan, then the mod files in loading order with their validation and
// conflict checks, then each of the eight tables read, merged, built and written. The work of each
// step is done by the parts it calls; what happens is reported to an observer as typed events
// (run_observer.hpp). The installer's console dialogue is one observer; veshdlc's commands follow
// the same run with observers of their own, without writes, and check goes on past every problem.
//
//   vesh_tables tables(folder, schema_file, con);  // tidy, load the catalogue, scan the table files
//   tables.read_all_veshdlc_jsons();                // read, validate and check every mod file
//   tables.write_table("t_item.tbl");               // back up, read the backup, merge, write
//
// Every path is taken relative to the root folder given to the constructor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <exception>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/concurrency.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "format/field_value.hpp"
#include "format/game_files.hpp"
#include "format/schema_catalogue.hpp"
#include "parts/duplicate_check.hpp"
#include "parts/game_folder.hpp"
#include "parts/image_builder.hpp"
#include "parts/merged_table.hpp"
#include "parts/mod_files.hpp"
#include "parts/problem.hpp"
#include "parts/table_output.hpp"
#include "parts/table_reader.hpp"
#include "run/console.hpp"
#include "run/console_dialogue.hpp"
#include "run/run_observer.hpp"

namespace veshdlc {

// Raised after an error under run_policy::stop_at_first, for an observer that does not end the
// run itself; run() catches it.
class run_stopped : public std::exception {
 public:
  const char* what() const noexcept override { return "run stopped"; }
};

// A table's source (its backup, or the table itself for a run without writes) read, and its rows
// checked, ahead of its turn.
struct prefetched_table {
  std::string name;   // the table's
  bool read = false;  // false: left for its turn (no backup yet, a link, not a plain file, ...)
  const file_bytes* bytes = nullptr;
  std::vector<section_check> checks;  // as check_sections gives them
};

class vesh_tables {
 public:
  // The installer's run: removes stale temporary files of this tool from root, loads the catalogue
  // from schema_file and scans every table file below root, saying everything on the console.
  vesh_tables(std::filesystem::path root, std::filesystem::path schema_file, console& con);
  // A run on a catalogue and a scan of root already made, reporting to observer, as options say.
  vesh_tables(std::filesystem::path root, const schema_catalogue& catalogue, const table_file_scan& scan,
              run_observer& observer, run_options options);

  vesh_tables(const vesh_tables&) = delete;
  vesh_tables& operator=(const vesh_tables&) = delete;

  // The whole run after construction: every mod file, then each of the eight tables present.
  void run();
  // Whether the run met an error: a run of the installer would stop (or stopped) at the first.
  bool stopped() const { return stopped_; }

  // The schema for (name, entry_length), or nullptr; records schema_dict[name] = entry_length.
  const section_schema* get_schema(const std::string& name, std::uint32_t entry_length);

  // Reads a table file (relative to root) into `bytes` and checks every row: nullopt when it is not
  // a table. Names each section without a schema (listed in missing_schemas); a problem ends the run.
  std::optional<raw_table> read_table(const std::string& table_name, std::string& bytes);
  // The decoded view of a table file, every row with its fields named.
  std::optional<table_data> read_table(const std::string& table_name);
  // Merges new_entries into a table just read.
  std::vector<merged_section> update_table_with_veshdlc(const raw_table& table);
  void update_table_with_veshdlc(table_data& table);
  // Backs up, reads the backup, merges and rewrites one of the game's tables.
  void write_table(const std::string& table_name);
  // The complete file image of a table: header, directory, rows and a fresh data area. crc_dict and
  // schema_dict give each section's crc and entry length.
  std::string encode_table(const raw_table& table, const std::vector<merged_section>& merged,
                           const std::string& table_name, row_copy copy = row_copy::where_exact);
  std::string encode_table(const table_data& table, const std::string& table_name);

  void read_all_veshdlc_jsons();
  void read_veshdlc_json(const std::string& json_name);
  // The parsed file, or nullopt after the decoding messages when raise_on_fail is false.
  std::optional<field_value> read_struct_from_json(const std::string& filename, bool raise_on_fail = true);
  void write_struct_to_json(const field_value& value, const std::string& filename);
  // The file's members with their rows in schema order; the values are taken out of json_data.
  std::vector<mod_section> validate_veshdlc_entries(field_value& json_data, const std::string& json_name);
  void detect_duplicate_entries(const std::vector<mod_section>& json_data, const std::string& json_name);

  // The schema catalogue the run uses.
  const schema_catalogue& catalogue() const { return *catalogue_; }

  // Registries, filled as a run goes on.
  std::unordered_map<std::string, std::uint32_t> schema_dict;
  std::unordered_map<std::string, std::uint32_t> crc_dict;
  std::vector<std::string> missing_schemas;
  mod_row_map new_entries;
  duplicate_registry new_entries_sources;
  // The mod files loaded, in loading order: a mod row's source is its file's place here.
  std::vector<std::string> mod_file_names;

 private:
  void init_schemas();
  void scan_tables();
  std::filesystem::path path_of(const std::string& name) const { return root_ / path_from_utf8(name); }
  // The observer, for what it may say (a problem, a conflict), once a table write going on in the
  // background has finished: its failure, if any, is reported before anything else is said, as if
  // the write had happened at once. The run's other events go to observer_ as they happen: waiting
  // for the write there would keep the next table from being read and built meanwhile.
  run_observer& observer();
  // Reports an error. Under run_policy::stop_at_first the run ends with it (the console raises
  // run_aborted, or this raises run_stopped); under go_on it returns, and the step leaves what it
  // was doing for the next file or table.
  void stop(problem p);
  // Reports a warning; the run goes on.
  void warn(problem p);
  // A file that could not be read or written.
  void stop_for_file(const std::string& file, const std::string& what, problem_kind kind);
  void run_steps();
  problems_wanted wanted_problems() const {
    return options_.policy == run_policy::go_on ? problems_wanted::every : problems_wanted::first;
  }
  // The table's source read: the backup, or without writes the table in its place (named as its
  // backup); nullopt after a problem.
  std::optional<raw_table> read_source(const std::string& table_name, const table_event& event);
  // Under go_on, every mod row of the merged table whose values the table cannot store, reported;
  // returns whether there was one.
  bool report_refused_rows(const std::string& table_name, const std::vector<merged_section>& merged);
  // Builds and writes (or, without writes, builds and keeps) the merged table; false after a problem.
  bool build_table(const std::string& table_name, const raw_table& table,
                   const std::vector<merged_section>& merged);
  // Names the mod file and row a problem's table row came from, when it came from one.
  void name_mod_origin(problem& p, const std::vector<merged_section>& merged) const;
  // read_all_veshdlc_jsons for the files listed.
  void load_mod_files(const std::vector<std::string>& names);
  // The sections of a merged table as the image builder takes them, with their crc and entry length.
  std::vector<image_section> image_sections(const std::vector<merged_section>& merged);
  // read_table on bytes already read; known as check_sections gives it, or nullptr. Problems name
  // file, when given, as the file read (messages name table_name).
  std::optional<raw_table> read_table_bytes_of(const std::string& table_name, std::string_view bytes,
                                               const std::vector<section_check>* known,
                                               const std::string* file = nullptr);
  // Reads the backup of table_name ahead, into bytes, when that gives what reading it at its turn
  // would give.
  prefetched_table prefetch_table(const std::string& table_name, file_bytes& bytes) const;
  // Makes a table buffer room for the file, and for the run's largest table, at once.
  std::size_t table_buffer_size(const std::filesystem::path& file) const;
  // Waits for the table writes going on in the background; a failed one ends the run.
  void finish_deferred_write();

  std::filesystem::path root_;
  std::filesystem::path schema_file_;
  std::optional<console_dialogue> dialogue_;  // the installer's observer
  run_observer& observer_;                    // problems and conflicts only through observer()
  run_options options_;
  schema_catalogue schemas_;                  // the installer's, loaded from schema_file_
  const schema_catalogue* catalogue_ = &schemas_;
  bool stopped_ = false;
  bool read_failed_ = false;  // the last table source could not be read, or a problem stopped its read
  std::vector<directory_entry> entries_;  // the directory of the table source read last
  std::string image_;  // without writes, the table built last
  std::string pending_write_;  // the table being written in the background
  // Kept from table to table, so that their memory is reused rather than faulted in afresh.
  std::string json_bytes_;
  // The threads that read mod files ahead, each with its buffer.
  static constexpr std::size_t kModFileReaders = 2;
  std::string prefetch_bytes_[kModFileReaders];
  // Table n of a run is read into table_bytes_[n % 3]: two may be read ahead while the third is
  // merged and built.
  static constexpr std::size_t kTablesAhead = 2;
  file_bytes table_bytes_[kTablesAhead + 1];
  std::size_t table_turn_ = 0;
  // During run(), the size of the largest table to be rebuilt: the buffers are made that large
  // at once, rather than grown (and their memory faulted in afresh) table after table.
  std::size_t largest_table_ = 0;

  // A table's file is written in the background as its image is built. Outside run() each table
  // is in place before write_table returns; during run() the next table is read and built
  // meanwhile, but nothing else changes a file, and nothing is said on the console, before the
  // writes begun have finished.
  bool defer_writes_ = false;
  bool wrote_a_table_ = false;
  // While read_all_veshdlc_jsons loads a file, what was read and parsed for it ahead of time.
  loaded_mod_file* prefetched_ = nullptr;
  // While write_table rebuilds a table during run(), its backup as read ahead.
  prefetched_table* prefetched_table_ = nullptr;
  table_output output_;  // last: it finishes its writes before anything above goes
};

}  // namespace veshdlc
