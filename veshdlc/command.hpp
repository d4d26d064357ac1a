// What every veshdlc command shares: the folder and catalogue it works on, where its results and
// problems go, and the way a command stops.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/field_value.hpp"
#include "parts/game_folder.hpp"
#include "parts/problem.hpp"

namespace CLI {
class App;
}

namespace veshdlc::cli {

// Exit statuses.
constexpr int kDone = 0;
constexpr int kFound = 1;  // the command found what it reports (a stop, a table not up to date), or stopped
constexpr int kUsage = 2;

// Thrown by a command that cannot go on, once its message is written.
struct command_stopped {
  int status = kFound;
};

class command_env {
 public:
  command_env(std::filesystem::path folder, std::optional<std::filesystem::path> catalogue, std::ostream& out,
              std::ostream& err);

  const std::filesystem::path& folder() const { return folder_; }
  std::ostream& out() const { return out_; }
  std::ostream& err() const { return err_; }

  // The catalogue, loaded at the first call; a missing one is empty, with a note. A catalogue that
  // cannot be used stops the command.
  const schema_catalogue& catalogue();
  // Where the catalogue is read from: --catalogue's file, or veshdlc_schema.json in the folder.
  const std::filesystem::path& catalogue_path() const { return catalogue_path_; }
  // What the installer's scan finds below the folder; a directory it cannot read stops the command.
  const table_file_scan& scan();

  // Warns when the folder holds none of the eight tables nor their backups but a folder one or two
  // levels below it does, naming the first such folder (and how many others) as --folder would take
  // it. A warning only: the command goes on, with the exit status it would have without it.
  void warn_if_tables_below() const;

  // Sets the process's memory up as a run of the installer does, for a command that previews one:
  // on Linux, a heap grown at once in 2 MB pages to what the run will hold.
  void prepare_for_run();

  // Writes "FILE: error: what" (or "FILE:LINE: ...") and stops with exit status 1. Here, in note
  // and warn, and in diagnostic_line, FILE shows the host's separator (with_native_separators).
  [[noreturn]] void fail(std::string_view file, std::string_view what,
                         std::optional<std::size_t> line = {}) const;
  // A problem in the form diagnostic_line gives, then stops with exit status 1.
  [[noreturn]] void fail(const problem& p) const;
  // The problem that stops a run as veshdlc words it: a value a table cannot store as
  // refused_value_words says it, one in a mod file's encoding as encoding_problem says it (the file
  // is read again), any other as the run gives it.
  problem in_authors_words(const problem& stop) const;
  void note(std::string_view file, std::string_view what) const;
  void warn(std::string_view file, std::string_view what) const;

  // Writes bytes to path: replaced whole, or not at all. A file of the game folder is only
  // replaced with force; a relative path is taken from the current folder, as shells give it.
  void write_result(const std::filesystem::path& path, std::string_view bytes, bool force) const;

  // Whether the file at path lies directly in the game folder, or (below_too) anywhere below it.
  bool lies_in_folder(const std::filesystem::path& path, bool below_too) const;

  // The name of a file below the folder as messages give it (display_path).
  std::string shown(const std::filesystem::path& path) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path catalogue_path_;
  std::ostream& out_;
  std::ostream& err_;
  std::optional<catalogue_file> catalogue_;
  std::optional<table_file_scan> scan_;
};


// A problem in the form editors and compilers read: "FILE:LINE: error: section S, row N, field F:
// what is wrong; what fits" for a problem in a mod file (N counted from 1), "FILE: error: ..."
// with the run's own message for one in a table or the catalogue. No line end.
std::string diagnostic_line(const problem& p, severity level);

// What is wrong with a mod file's bytes, named file, when they are not UTF-8 without a byte-order
// mark, in an author's words at its line: what the file is (UTF-16, UTF-32, UTF-8 with a
// byte-order mark, or the first byte that is not UTF-8 and whether the file looks like
// Windows-1252) and, as fits, what to do. Nothing for UTF-8 text.
std::optional<problem> encoding_problem(const std::string& file, std::string_view bytes);

// Names as a JSON array, and as text, "a, b, c".
field_value name_list(const std::vector<std::string>& names);
std::string joined(const std::vector<std::string>& names);

// A command's work once its arguments are parsed; returns the exit status.
using command_run = std::function<int(command_env&)>;

// Each adds its subcommand to app and returns what runs it.
command_run add_tables_command(CLI::App& app);
command_run add_dump_command(CLI::App& app);
command_run add_schema_command(CLI::App& app);
command_run add_check_command(CLI::App& app);
// What check finds in the folder, written to out (as JSON when json is set); returns whether a run
// would stop.
bool write_check(command_env& env, std::ostream& out, bool json);
command_run add_plan_command(CLI::App& app);
command_run add_status_command(CLI::App& app);
command_run add_refresh_backups_command(CLI::App& app);
command_run add_infer_command(CLI::App& app);
command_run add_merge_command(CLI::App& app);

}  // namespace veshdlc::cli
