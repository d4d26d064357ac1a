// What a run reports as it goes, and how it goes on. A run tells its observer each thing it meets,
// in the order it meets them: problems (with their kind and place), the conflicts of each mod file
// with those loaded before it, the mod files loaded, then each table read, planned (merged and
// built) and written, and each backup taken. The installer's console dialogue is one observer;
// each veshdlc command that follows a run is another.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/table_format.hpp"
#include "parts/duplicate_check.hpp"
#include "parts/merged_table.hpp"
#include "parts/mod_rows.hpp"
#include "parts/problem.hpp"

namespace veshdlc {

enum class run_policy {
  stop_at_first,  // the installer: the first error ends the run
  go_on,          // every problem is reported: a mod file's, a table's, then on to the next one
};

struct run_options {
  run_policy policy = run_policy::stop_at_first;
  // false: nothing is written, tidied or backed up; a table without its backup is read in its
  // place, as the run would read the backup it makes of it.
  bool writes = true;
  // Mod files the run leaves out, by name, when given.
  std::function<bool(const std::string&)> leave_out;
};

// One of the eight tables, as the run meets it. The pointers and the image are valid during the
// call that reports the table only.
struct table_event {
  std::string table;         // its name, "t_item.tbl"
  std::string source;        // the file read: the backup, or the table a run would back up first
  bool backup_made = false;  // the backup was (or, without writes, would be) taken from the table
  bool is_table = true;      // false: the source does not begin with "#TBL"
  const std::vector<directory_entry>* entries = nullptr;      // the source's directory
  const std::vector<std::string>* missing_schemas = nullptr;  // sections without a schema
  const raw_table* read = nullptr;                            // the source as read
  // Planned: the table merged, and (when nothing stopped its build) the bytes a run writes. A run
  // without writes keeps them; a run with writes streams them to the file.
  const std::vector<merged_section>* merged = nullptr;
  bool built = false;
  std::string_view image;
};

// Problems and conflicts are reported once the table writes begun before them have finished, so
// that what is said follows what is on disk; the other events as they happen, while a table may
// still be being written in the background (table_written says when it is in place).
class run_observer {
 public:
  virtual ~run_observer() = default;

  // A problem: an error stops a run (with run_policy::go_on the run goes on past it), a warning
  // is said and the run goes on.
  virtual void problem_met(const problem&) {}
  // The conflicts of one part of a mod file with the mod files loaded before it: said one after
  // another, then the run pauses once.
  virtual void conflicts_met(const duplicate_group&) {}
  // The mod files the run will load, in loading order.
  virtual void mod_files_listed(const std::vector<std::string>&) {}
  // Every mod file is loaded: their names in loading order (a mod row's source is its place
  // there) and their rows.
  virtual void mods_loaded(const std::vector<std::string>&, const mod_row_map&) {}
  // The run turns to one of the eight tables.
  virtual void table_begun(const std::string& /*table*/) {}
  // A table read. When it is not rebuilt (not a table, sections without a schema, a problem), this
  // is all that is said of it; after a problem its read is null, and its directory is there when it
  // was read.
  virtual void table_read(const table_event&) {}
  // A table merged and built.
  virtual void table_planned(const table_event&) {}
  virtual void backup_taken(const std::string& /*table*/, const std::string& /*backup*/) {}
  virtual void table_written(const std::string& /*table*/) {}
};

}  // namespace veshdlc
