// veshdlc refresh-backups [TABLE...]: for each table the game replaced since its backup was taken
// (status: replaced-by-game), the backup is renamed out of the run's way, to
// "t_item.tbl.original-YYYY-MM-DD" (the local date; "-2", "-3", ... after it when that name is
// taken), a name the scan never matches. The next run then takes the table as it is now as the
// new original. Nothing is deleted or overwritten: each rename is onto a name that does not exist,
// and the folder is synced after the last one.
//
// Without TABLE every replaced table is taken, and none is not a fault. A named table that is not
// replaced refuses the whole call before anything is renamed (exit 1); a name that is none of the
// eight tables is a usage error (exit 2).
#include <fmt/format.h>
#include <CLI/CLI.hpp>
#include <algorithm>
#include <ctime>
#include <memory>
#include <ostream>
#include <system_error>

#include "base/file_io.hpp"
#include "base/file_system.hpp"
#include "base/paths.hpp"
#include "command.hpp"
#include "format/game_files.hpp"
#include "suggestion.hpp"
#include "table_state.hpp"

namespace veshdlc::cli {

namespace {

namespace fs = std::filesystem;

// How many "-N" suffixes are tried after the date before giving up.
constexpr int kMaxSuffix = 1000;

std::string today() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);
  if (local == nullptr) return "undated";
  return fmt::format("{:04}-{:02}-{:02}", local->tm_year + 1900, local->tm_mon + 1, local->tm_mday);
}

// Why a table is not one to refresh.
std::string not_replaced_reason(const table_status& t) {
  if (!t.state) return "a run from its backup could have written it; its backup is kept";
  return std::string("its state is ") + state_name(*t.state) + " (" + t.reason + "), not replaced-by-game";
}

struct renaming {
  std::string name;   // the backup's new name, relative to the folder
  std::string fault;  // empty when it was renamed
};

// Renames the backup of table out of the scan's way, onto the first free name.
renaming rename_backup(const command_env& env, const std::string& table, const std::string& date) {
  const std::string backup = backup_name_of(table);
  const std::string base = backup + "-" + date;
  for (int n = 1; n <= kMaxSuffix; ++n) {
    std::string name = n == 1 ? base : base + "-" + std::to_string(n);
    const std::error_code ec = current_file_system().rename_without_replacing(
        env.folder() / path_from_utf8(backup), env.folder() / path_from_utf8(name));
    if (!ec) return {std::move(name), {}};
    if (ec != std::errc::file_exists) return {{}, "cannot rename it to " + name + ": " + ec.message()};
  }
  return {{}, "every name from " + base + " to " + base + "-" + std::to_string(kMaxSuffix) + " is taken"};
}

}  // namespace

constexpr char kRefreshBackupsHelp[] =
    "Rename the backup of each table the game replaced since the backup was taken, so that the next run "
    "takes the table as it is now as the original";

command_run add_refresh_backups_command(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("refresh-backups", kRefreshBackupsHelp);
  auto names = std::make_shared<std::vector<std::string>>();
  // A name that is none of the eight tables is refused with the one it most likely stands for.
  const CLI::Validator member = CLI::IsMember(game_table_names());
  CLI::Validator table_name = member;
  table_name.operation([member](std::string& name) {
    std::string fault = member(name);
    if (!fault.empty()) fault += did_you_mean(nearest_table(name, game_table_names()));
    return fault;
  });
  sub->add_option("TABLE", *names,
                  "Only these tables (default: every table that status finds replaced-by-game)")
      ->check(table_name);
  return [names](command_env& env) {
    const std::vector<table_status> tables = backup_states(env);
    std::vector<const table_status*> chosen;
    bool refused = false;
    for (const table_status& t : tables) {
      const bool named = std::find(names->begin(), names->end(), t.table) != names->end();
      if (!names->empty() && !named) continue;
      if (t.state == table_state::replaced_by_game) {
        chosen.push_back(&t);
      } else if (named) {
        env.err() << t.table << ": error: not replaced by the game: " << not_replaced_reason(t) << '\n';
        refused = true;
      }
    }
    if (refused) {
      env.err() << "veshdlc: nothing was renamed\n";
      return kFound;
    }
    if (chosen.empty()) {
      env.out() << "No table was replaced by the game since its backup was taken; nothing was renamed.\n";
      return kDone;
    }
    const std::string date = today();
    std::string fault;
    std::string faulty_backup;
    for (const table_status* t : chosen) {
      const std::string backup = backup_name_of(t->table);
      const renaming r = rename_backup(env, t->table, date);
      if (!r.fault.empty()) {
        fault = r.fault;
        faulty_backup = backup;
        break;
      }
      env.out() << "Renamed " << backup << " to " << r.name << " (" << t->reason << "): the next run takes "
                << t->table << " as the original.\n"
                << "  To undo, before the next run: rename "
                << display_path(env.folder() / path_from_utf8(r.name)) << " back to "
                << display_path(env.folder() / path_from_utf8(backup)) << '\n';
    }
    // The renames made are put on disk also when a later one failed.
    try {
      sync_folder(env.folder());
    } catch (const io_error& e) {
      env.fail(utf8_from_path(env.folder()), e.what());
    }
    if (!fault.empty()) env.fail(faulty_backup, fault);
    return kDone;
  };
}

}  // namespace veshdlc::cli
