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
#include "format/json_reader.hpp"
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

// Whether path names the catalogue's file, as the two paths resolve; where the host compares names
// without regard to letter case, so do they.
bool names_catalogue(command_env& env, const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = [&ec](const std::filesystem::path& p) {
    const std::filesystem::path whole = std::filesystem::absolute(p, ec);
    return ec ? std::string() : utf8_from_path(std::filesystem::weakly_canonical(whole, ec));
  };
  const std::string output = resolved(path);
  if (ec) return false;
  const std::string catalogue = resolved(env.catalogue_path());
  if (ec) return false;
  return output.size() == catalogue.size() && name_has_suffix(output, catalogue);
}

std::string counted(std::size_t n, const std::string& word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The catalogue file's text with the records added after its own: its bytes kept up to the end of
// its last record and from its closing ']' on, the records between as the writer lays them out one
// level deep, with the file's line ends. Empty when the text does not end in that ']'.
std::string spliced_text(const std::string& text, bool had_records, const value_list& added) {
  if (added.empty()) return text;
  constexpr const char* kBlank = " \t\r\n";
  const std::size_t close = text.find_last_not_of(kBlank);
  if (close == std::string::npos || close == 0 || text[close] != ']') return {};
  const std::size_t last = text.find_last_not_of(kBlank, close - 1);
  if (last == std::string::npos) return {};
  const std::string line_end = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string middle;
  for (const field_value& record : added) {
    middle += (had_records || !middle.empty() ? "," : "") + line_end + "    ";
    std::string laid_out;
    append_json_text(laid_out, record, 1);
    for (const char c : laid_out) {
      if (c == '\n') {
        middle += line_end;
      } else {
        middle += c;
      }
    }
  }
  return text.substr(0, last + 1) + middle + line_end + "]" + text.substr(close + 1);
}

struct merged_catalogue {
  std::string text;
  std::size_t kept = 0;
  std::size_t added = 0;
  std::size_t left_out = 0;  // drafts of sections the catalogue describes
};

// The catalogue in use, read again from its file, with the drafts of the sections it does not
// describe added after its records. Every record it had stays as it is, in its place: in its own
// bytes where the file is UTF-8, rewritten by the writer otherwise. A file that no longer holds
// them stops the command.
merged_catalogue merged_with_catalogue(command_env& env, const value_list& drafts) {
  const std::filesystem::path& path = env.catalogue_path();
  std::string bytes;
  try {
    bytes = read_file(path);
  } catch (const io_error& e) {
    env.fail(utf8_from_path(path), e.what());
  }
  const json_parse_result parsed = parse_schema_json(bytes);
  const value_list* records = parsed.value ? parsed.value->get_if<value_list>() : nullptr;
  if (records == nullptr) env.fail(utf8_from_path(path), "changed while drafting; nothing written");

  merged_catalogue merged;
  merged.kept = records->size();
  value_list added;
  for (const field_value& draft : drafts) {
    const json_object& record = draft.get<json_object>();
    const section_schema* described =
        env.catalogue().find(record.find("table_header")->get<std::string>(),
                             static_cast<std::uint32_t>(record.find("schema_length")->get<std::int64_t>()));
    if (described != nullptr && described->present) {
      ++merged.left_out;
    } else {
      added.push_back(draft);
    }
  }
  merged.added = added.size();
  value_list all = *records;
  all.insert(all.end(), added.begin(), added.end());
  const std::string expected = json_text(all);

  // The records as they read back: the file's own bytes where they hold exactly these.
  merged.text = spliced_text(bytes, !records->empty(), added);
  const json_parse_result back = parse_schema_json(merged.text);
  if (!back.value || json_text(*back.value) != expected) merged.text = expected + "\n";
  return merged;
}

// The drafts, to the file given or to standard output. Over the catalogue in use, they are added to
// its records.
void write_drafts(command_env& env, const infer_options& options, const field_value& drafts) {
  if (options.output.empty()) {
    env.out() << json_text(drafts) << "\n";
    return;
  }
  const std::filesystem::path path = path_from_utf8(options.output);
  std::error_code ec;
  if (!std::filesystem::exists(env.catalogue_path(), ec) || !names_catalogue(env, path)) {
    env.write_result(path, json_text(drafts) + "\n", options.force);
    return;
  }
  const merged_catalogue merged = merged_with_catalogue(env, drafts.get<value_list>());
  env.write_result(path, merged.text, options.force);
  std::string said = "is the catalogue in use: its " + counted(merged.kept, "record") + " kept, " +
                     counted(merged.added, "draft") + " added after them";
  if (merged.left_out != 0) {
    said += "; " + counted(merged.left_out, "draft") + " of sections it describes left out";
  }
  env.note(utf8_from_path(path), said);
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

  write_drafts(env, options, draft_catalogue(inferred.drafts));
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
