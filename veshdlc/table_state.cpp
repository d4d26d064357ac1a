/*
 * Judges tables in two passes over one list of table_status. The first looks at which files exist
 * and compares section directories; the second follows a run as its observer and fills in only the
 * entries whose state is still empty. So backup_states has to come before judge_by_run, and a
 * state once set is not replaced. After the second pass every entry has a state, which callers
 * rely on when they dereference it.
 */
#include "table_state.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "format/game_files.hpp"
#include "format/table_format.hpp"
#include "format/text_form.hpp"
#include "run/vesh_tables.hpp"

namespace veshdlc::cli {

namespace {

namespace fs = std::filesystem;

// The section directory of a file, read as the scan reads one: the header, then the directory only.
// Not a table (as far as this goes) when the directory cannot be read whole or holds a name that is
// not UTF-8: the run neither reads nor writes such a directory.
std::optional<std::vector<directory_entry>> directory_of(const command_env& env, const std::string& name,
                                                         bool unreadable_stops) {
  const fs::path path = env.folder() / path_from_utf8(name);
  try {
    // How long the directory is can be told only from the header, hence two reads. A short file or
    // a wrong magic skips the second one and leaves the verdict to read_directory.
    std::string head = read_file_prefix(path, kTableHeaderSize);
    if (head.size() >= kTableHeaderSize && head.compare(0, kTableMagic.size(), kTableMagic) == 0) {
      // The 64-bit end is capped before the cast, so that with a 32-bit size_t a huge value cannot
      // wrap round to a small length.
      head = read_file_prefix(
          path, static_cast<std::size_t>(std::min<std::uint64_t>(directory_end(head), SIZE_MAX)));
    }
    directory_read read = read_directory(head);
    if (read.status != directory_status::ok) return std::nullopt;
    return std::move(read.entries);
  } catch (const io_error& e) {
    // Without unreadable_stops, a file that cannot be read gives the same empty result as one that
    // is no table, and the caller leaves the state open.
    if (!unreadable_stops) return std::nullopt;
    env.fail(name, e.what());
  } catch (const table_format_error&) {
    return std::nullopt;
  }
}

// For entry_length, expected must hold at least one value, since front() of an empty vector is
// undefined. For crc the list may be empty and then reads as "none".
std::string replacement_reason(const table_replacement& r) {
  switch (r.what) {
    case table_replacement::kind::sections:
      return "its sections (" + joined(r.found_sections) + ") are not its backup's (" +
             joined(r.expected_sections) + ")";
    case table_replacement::kind::entry_length:
      return "section " + r.section + " has entry length " + std::to_string(r.found) + ", its backup's has " +
             std::to_string(r.expected.front());
    case table_replacement::kind::crc: {
      std::string known;
      for (std::uint32_t crc : r.expected) known += (known.empty() ? "" : ", ") + hex32(crc);
      return "section " + r.section + " has crc " + hex32(r.found) +
             ", which no file the scan reads has for it (" + (known.empty() ? std::string("none") : known) +
             ")";
    }
  }
  return {};
}

void set_state(table_status& t, table_state state, std::string reason) {
  t.state = state;
  t.reason = std::move(reason);
}

}  // namespace

// These words are also the "state" values of the JSON output, so changing one changes what scripts
// read.
const char* state_name(table_state state) {
  switch (state) {
    case table_state::missing:
      return "missing";
    case table_state::no_backup:
      return "no-backup";
    case table_state::replaced_by_game:
      return "replaced-by-game";
    case table_state::not_processed:
      return "not-processed";
    case table_state::mods_changed:
      return "mods-changed";
    case table_state::up_to_date:
      return "up-to-date";
  }
  return "unknown";
}

const char kReplacedByGameWarning[] =
    "the game replaced this table after its backup was taken; a run would throw the update away; run "
    "\"veshdlc refresh-backups\" first";

std::vector<table_status> backup_states(command_env& env, bool unreadable_stops) {
  const table_file_scan& scan = env.scan();
  std::vector<table_status> tables;
  tables.reserve(game_table_names().size());
  for (const std::string& name : game_table_names()) {
    table_status& t = tables.emplace_back();
    t.table = name;
    const std::string backup_name = backup_name_of(name);
    // With an error_code, exists does not throw: a lookup that fails counts as a file that is not
    // there.
    std::error_code ec;
    const bool has_table = fs::exists(env.folder() / path_from_utf8(name), ec);
    const bool has_backup = fs::exists(env.folder() / path_from_utf8(backup_name), ec);
    // A backup without its table matches none of the branches and stays unknown; judge_by_run then
    // finds only the backup there and calls it mods_changed.
    if (!has_table && !has_backup) {
      set_state(t, table_state::missing, "neither the table nor its backup is there");
    } else if (!has_backup) {
      set_state(t, table_state::no_backup, "a run would take this table as the original");
    } else if (has_table) {
      // A backup that is not a table is the preview's to judge: a run leaves its table alone.
      const std::optional<std::vector<directory_entry>> backup =
          directory_of(env, backup_name, unreadable_stops);
      if (!backup) continue;
      const std::optional<std::vector<directory_entry>> table = directory_of(env, name, unreadable_stops);
      if (!table) continue;  // a run would write it anew
      if (std::optional<table_replacement> r = replacement_of(*table, *backup, scan)) {
        // The reason is built from *r first, because the next statement moves r away.
        set_state(t, table_state::replaced_by_game, replacement_reason(*r));
        t.replacement = std::move(r);
      }
    }
  }
  return tables;
}

// Needs the first pass only: replaced_by_game is settled there, so no run has to be followed.
std::vector<std::string> tables_replaced_by_game(command_env& env) {
  std::vector<std::string> replaced;
  for (const table_status& t : backup_states(env, false)) {
    if (t.state == table_state::replaced_by_game) replaced.push_back(t.table);
  }
  return replaced;
}

namespace {

// Follows a run, giving each table still unknown its state as the run reads and builds it.
class judge : public run_observer {
 public:
  judge(command_env& env, std::vector<table_status>& tables) : env_(env), tables_(tables) {}

  void problem_met(const problem& p) override {
    // Only the first error is kept, together with the table the run was at. If it comes before any
    // table has begun, stopped_at_ stays empty and matches no table.
    if (p.level != severity::error || stop_) return;
    stop_ = p;
    stopped_at_ = current_;
  }
  void table_begun(const std::string& table) override { current_ = table; }
  void table_read(const table_event& e) override {
    table_status* t = unknown(e.table);
    if (t == nullptr) return;
    if (!e.is_table) {
      set_state(*t, table_state::not_processed, e.source + " is not a table file");
    } else if (e.read != nullptr && !e.missing_schemas->empty()) {
      set_state(*t, table_state::not_processed, "no schema for " + joined(*e.missing_schemas));
      t->missing_schemas = *e.missing_schemas;
    }
  }
  void table_planned(const table_event& e) override {
    table_status* t = unknown(e.table);
    // Without a built image there is nothing to compare the file with, so the table stays unknown
    // here.
    if (t == nullptr || !e.built) return;
    const fs::path path = env_.folder() / path_from_utf8(e.table);
    std::error_code ec;
    // A table with neither file was already called missing by backup_states and is filtered out by
    // unknown, so a table absent here still has its backup.
    if (!fs::exists(path, ec)) {
      set_state(*t, table_state::mods_changed, "only the backup is there");
      return;
    }
    bool same = false;
    try {
      same = file_holds(path, e.image);
    } catch (const io_error& error) {
      env_.fail(e.table, error.what());
    }
    if (same) {
      set_state(*t, table_state::up_to_date, "the table holds what a run would write");
    } else {
      set_state(*t, table_state::mods_changed, "a run would write it anew");
    }
  }

  const std::optional<problem>& stop() const { return stop_; }
  const std::string& stopped_at() const { return stopped_at_; }

 private:
  // Null for a name not in the list and also for a table that already has a state; this keeps the
  // run's events from overwriting replaced_by_game or no_backup.
  table_status* unknown(const std::string& table) {
    const auto t = std::find_if(tables_.begin(), tables_.end(),
                                [&](const table_status& s) { return s.table == table; });
    return t == tables_.end() || t->state ? nullptr : &*t;
  }

  command_env& env_;
  // The caller's list, changed in place. Entries are neither added nor removed during the run, so
  // the pointers unknown returns stay valid.
  std::vector<table_status>& tables_;
  std::string current_;  // the table the run is at
  std::optional<problem> stop_;
  std::string stopped_at_;
};

}  // namespace

std::optional<problem> judge_by_run(command_env& env, std::vector<table_status>& tables) {
  judge judged(env, tables);
  vesh_tables run(env.folder(), env.catalogue(), env.scan(), judged,
                  {run_policy::stop_at_first, false, nullptr});
  run.run();
  // Has to follow the run, as it closes whatever the events left open. If a run judges four tables
  // and stops at the fifth, the fifth is told that a run stops at it, and the sixth to eighth that
  // a run stops before them.
  for (table_status& t : tables) {
    if (t.state) continue;
    set_state(t, table_state::mods_changed,
              t.table == judged.stopped_at() ? "not judged: a run stops at this table"
                                             : "not judged: a run stops before it");
  }
  return judged.stop();
}

}  // namespace veshdlc::cli
