// veshdlc infer: a draft schema catalogue, inferred from the tables themselves, for the sections
// the catalogue does not describe yet.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/concurrency.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "command.hpp"
#include "format/game_files.hpp"
#include "format/json_writer.hpp"
#include "format/schema_catalogue.hpp"
#include "parts/schema_inference.hpp"

namespace veshdlc::cli {

namespace {

struct infer_options {
  std::vector<std::string> tables;
  bool all = false;
  std::string output;
  bool force = false;
};

// The files: each named table (its backup when there is one, the game's own rows, as a run reads
// them), or every table file the scan finds. Each file by its path below the folder, as `tables`
// lists them.
std::vector<std::filesystem::path> table_paths(command_env& env, const infer_options& options) {
  std::vector<std::filesystem::path> paths;
  if (options.tables.empty()) {
    for (const scanned_table& table : env.scan().tables) paths.push_back(table.path);
  } else {
    for (const std::string& name : options.tables) {
      std::error_code ec;
      std::filesystem::path path = path_from_utf8(name);
      std::filesystem::path backup = path_from_utf8(backup_name_of(name));
      if (std::filesystem::exists(env.folder() / backup, ec)) path = std::move(backup);
      if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(std::move(path));
    }
  }
  return paths;
}

struct read_result {
  std::string bytes;
  std::string problem;  // empty when read
};

// Each file read whole, half of them in another thread; what went wrong, in the files' order.
std::vector<read_result> read_tables(command_env& env, const std::vector<std::filesystem::path>& paths,
                                     bool named) {
  auto read_all = [&](std::size_t from, std::size_t to) {
    std::vector<read_result> out(to - from);
    for (std::size_t i = from; i < to; ++i) {
      const std::filesystem::path path = env.folder() / paths[i];
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path, ec)) {
        out[i - from].problem = named ? "no such table in " + env.shown(env.folder()) : "cannot be read";
        continue;
      }
      try {
        // A buffer of 2 MB pages where the host has them: tables are large, and read whole.
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (!ec && size < SIZE_MAX) reserve_large_buffer(out[i - from].bytes, static_cast<std::size_t>(size));
        read_file_into(path, out[i - from].bytes);
      } catch (const io_error& e) {
        out[i - from].problem = e.what();
      }
    }
    return out;
  };
  auto [read_a, read_b] = in_two_halves(paths.size(), read_all);
  std::vector<read_result> read = std::move(read_a);
  std::move(read_b.begin(), read_b.end(), std::back_inserter(read));
  return read;
}

// The tables that were read, over the bytes in read; a named table that was not stops the command,
// a scanned one is left out with a warning.
std::vector<inference_table> readable_tables(command_env& env,
                                             const std::vector<std::filesystem::path>& paths,
                                             const std::vector<read_result>& read, bool named) {
  std::vector<inference_table> tables;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::string file = utf8_from_path(paths[i]);
    if (!read[i].problem.empty()) {
      if (named) env.fail(file, read[i].problem);
      env.warn(file, read[i].problem + "; left out");
      continue;
    }
    tables.push_back({file, read[i].bytes});
  }
  return tables;
}

// Reports the inference's problems; whether one stops the command. A named table that cannot be
// read does; in a scanned one, or in a section, the problem is named and the rest drafted.
bool report_problems(command_env& env, const schema_inference& inferred, bool named) {
  bool unreadable = false;
  for (const problem& p : inferred.problems) {
    const bool whole_table = p.section.empty();
    if (whole_table && named) {
      env.err() << diagnostic_line(p, severity::error) << '\n';
      unreadable = true;
    } else {
      env.err() << diagnostic_line(p, severity::warning) << '\n';
    }
  }
  return unreadable;
}

// How many sections were drafted from how many tables, and how many of them with high confidence.
void note_drafted(command_env& env, const schema_inference& inferred, std::size_t table_count) {
  std::size_t high = 0;
  for (const section_draft& d : inferred.drafts) {
    if (d.confidence == draft_confidence::high) ++high;
  }
  env.note(env.shown(env.folder()),
           std::to_string(inferred.drafts.size()) + (inferred.drafts.size() == 1 ? " section" : " sections") +
               " drafted from " + std::to_string(table_count) + (table_count == 1 ? " table" : " tables") +
               ", " + std::to_string(high) + " with high confidence; review the drafts before use");
}

int run_infer(command_env& env, const infer_options& options) {
  const schema_catalogue& catalogue = env.catalogue();
  const std::vector<std::filesystem::path> paths = table_paths(env, options);
  const bool named = !options.tables.empty();
  const std::vector<read_result> read = read_tables(env, paths, named);
  const std::vector<inference_table> tables = readable_tables(env, paths, read, named);

  const bool all = options.all;
  const schema_inference inferred =
      infer_schemas(tables, [&catalogue, all](const std::string& section, std::uint32_t entry_length) {
        if (all) return true;
        const section_schema* schema = catalogue.find(section, entry_length);
        return schema == nullptr || !schema->present;
      });
  if (report_problems(env, inferred, named)) return kFound;
  note_drafted(env, inferred, tables.size());

  // The drafts, to the file given or to standard output.
  const std::string text = json_text(draft_catalogue(inferred.drafts)) + "\n";
  if (options.output.empty()) {
    env.out() << text;
  } else {
    env.write_result(path_from_utf8(options.output), text, options.force);
  }
  return kDone;
}

}  // namespace

constexpr char kInferHelp[] =
    "Draft schema records, inferred from the tables' own bytes, for the sections the catalogue does\n"
    "not describe (with --all, for every section): one record per section name and entry length,\n"
    "from every table where the pair occurs, in the catalogue's own format. String fields (t) are\n"
    "words that in every row point outside the header, directory and rows at a zero-terminated\n"
    "UTF-8 string; array fields (a, b) an offset and a count whose 32- or 16-bit elements lie there;\n"
    "the rest unsigned numbers, split where their values show a number begins. Fields are named by\n"
    "kind and byte position (u32_0, text_8, array_12), for you to rename. Each record has an extra\n"
    "member \"inference\" with its confidence and evidence; the installer ignores it. Its\n"
    "\"guessed_widths\" lists every field whose width the rows do not force.\n"
    "Exit status 1 when a named table cannot be read.";

command_run add_infer_command(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("infer", kInferHelp);
  auto options = std::make_shared<infer_options>();
  sub->add_option("TABLE", options->tables,
                  "A table file in the folder, such as t_item.tbl (default: every table the scan finds)");
  sub->add_flag("--all", options->all, "Draft every section, also those the catalogue describes");
  sub->add_option("-o,--output", options->output, "Write the drafts to FILE instead of standard output");
  sub->add_flag("--force", options->force, "Replace FILE even when it is a file of the game folder");
  return [options](command_env& env) { return run_infer(env, *options); };
}

}  // namespace veshdlc::cli
