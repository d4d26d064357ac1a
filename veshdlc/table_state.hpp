// The state of each of the eight tables against its backup and against what a run would write now:
// what `veshdlc status` reports and `veshdlc refresh-backups` acts on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command.hpp"
#include "parts/problem.hpp"
#include "parts/run_directory.hpp"

namespace veshdlc::cli {

// In the order status checks them: a table gets the first that applies.
enum class table_state {
  missing,           // neither the table nor its backup is there
  no_backup,         // the table, but no backup yet: a run would take the table as the original
  replaced_by_game,  // a run from the backup could not have written the table; a run would throw it away
  not_processed,     // a run leaves the table alone: a section without a schema, or a backup that is no table
  mods_changed,      // a run would write the table anew
  up_to_date,        // the table holds exactly what a run would write
};

// "up-to-date", "replaced-by-game", ...
const char* state_name(table_state state);

struct table_status {
  std::string table;                             // "t_item.tbl"
  std::optional<table_state> state;              // not yet known until the run is previewed
  std::string reason;                            // a short reason for people
  std::optional<table_replacement> replacement;  // replaced_by_game
  std::vector<std::string> missing_schemas;      // not_processed for want of schemas
};

// The eight tables in their order, each with the states that need no preview of a run: missing,
// no_backup and replaced_by_game; the others are left unknown. Uses the folder's scan; a file that
// cannot be read stops the command, or with unreadable_stops false leaves its table unknown.
std::vector<table_status> backup_states(command_env& env, bool unreadable_stops = true);

// The tables backup_states calls replaced_by_game, in their order; a file that cannot be read
// leaves its table out (a run meets it, or does not read it at all).
std::vector<std::string> tables_replaced_by_game(command_env& env);

// What check and plan say of such a table: the game's update and the command that keeps it.
extern const char kReplacedByGameWarning[];

// Gives every table still unknown its state by following a run without writes: not_processed,
// mods_changed or up_to_date. Returns the problem that would stop the run; the tables the run would
// not get past then are mods_changed, since nothing says they are up to date.
std::optional<problem> judge_by_run(command_env& env, std::vector<table_status>& tables);

}  // namespace veshdlc::cli
