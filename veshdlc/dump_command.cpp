// veshdlc dump: a table's rows as a mod file.
//
// The table is read the way a run reads it (its backup when there is one), so the output holds the
// rows a run starts from. It is one JSON object: a member per section the catalogue describes, in
// directory order, each an array of the section's rows, each row an object with the section's
// fields in keys order. Its bytes are those json_text gives for that document (what the installer's
// write_struct_to_json writes), but the document is never built: the text is framed here a row at a
// time and each value is written by append_json_text, so a section's rows are held only as long as
// decoding needs them.
//
// Two kinds of field cannot be given back as they are read:
//   - A number field whose layout code is c or s holds raw bytes (a byte_string). json_text writes
//     it as a JSON string of one character per byte: the character whose code point is the byte's
//     value (U+0000 to U+00FF), escaped as json_text escapes any character: printable ASCII as
//     itself but for \" and \\, \b \f \n \r \t, and \u00XX for any other byte (0x00-0x1F, 0x7F-0xFF).
//     A mod file cannot give raw bytes (a number field takes only numbers), so such a section is
//     named on standard error as one that mods cannot change.
//   - A field whose type code is none of n, t, a and b takes no value of the row, and the reader
//     gives rows no such field. It is written as null, so that each row holds every field a mod
//     row must hold; but a run packs a mod row's value for such a field too, one value more than
//     the layout takes, so such a section too is named as one that mods cannot change.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "command.hpp"
#include "format/game_files.hpp"
#include "format/json_writer.hpp"
#include "format/layout.hpp"
#include "parts/table_reader.hpp"
#include "suggestion.hpp"

namespace veshdlc::cli {

namespace {

// How much of the text standard output gets at a time.
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The line starts of the output, indented as json_text indents: four spaces a level, sections at
// level 1, their rows at 2, the rows' fields at 3.
constexpr std::string_view kSectionLine = "\n    ";
constexpr std::string_view kRowLine = "\n        ";
constexpr std::string_view kFieldLine = "\n            ";
constexpr std::size_t kFieldDepth = 3;

struct dump_options {
  std::string table;
  std::vector<std::string> sections;
  bool live = false;
  std::string output;
  bool force = false;
};

// "its field a holds" or "its fields a, b hold": the start of a reason that names fields.
std::string its_fields(const std::vector<std::string>& names, std::string_view one,
                       std::string_view several) {
  std::string text = names.size() == 1 ? "its field " : "its fields ";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + names[i];
  text += ' ';
  text += names.size() == 1 ? one : several;
  return text;
}

// Why mods cannot change a section with this schema, for a note; empty when they can.
std::string unchangeable_reason(const section_schema& schema) {
  std::vector<std::string> bytes;
  std::vector<std::string> no_value;
  std::optional<layout_value_codes> codes;
  if (schema.row_layout) codes.emplace(*schema.row_layout);
  for (std::size_t j = 0; j < schema.plan.size(); ++j) {
    const field_code code = schema.plan[j].code;
    if (code == field_code::other) no_value.push_back(schema.keys[j]);
    if (code != field_code::number || !codes) continue;
    const char layout_code = codes->at(schema.plan[j].value);
    if (layout_code == 'c' || layout_code == 's') bytes.push_back(schema.keys[j]);
  }
  // Mod rows need a schema that packs rows and keys a merge can use (a section with rows has passed
  // the first check already).
  std::string reason = unusable_schema_reason(schema, true);
  if (!reason.empty()) reason = "its schema cannot take mod rows: " + reason;
  if (!bytes.empty()) {
    reason += reason.empty() ? "" : "; ";
    reason += its_fields(bytes, "holds", "hold") +
              " raw bytes (layout codes c and s), which a mod file cannot give; written as strings of one "
              "character per byte";
  }
  if (!no_value.empty()) {
    reason += reason.empty() ? "" : "; ";
    reason += its_fields(no_value, "has", "have") +
              " a type code other than n, t, a and b, whose value a run cannot write; written as null";
  }
  return reason;
}

// Appends the member of one section to out, which is inside the document's braces.
// REQUIRES: the reader has checked the section's rows. rows is scratch space.
void append_section(std::string& out, const raw_table& table, const raw_section& section,
                    const std::function<void(std::string&)>& flush) {
  out += kSectionLine;
  append_json_text(out, field_value(section.name), 1);
  out += ": ";
  if (section.count == 0) {
    out += "[]";
    return;
  }
  // What comes before each field's value, built once for the section; a field that takes no value
  // of the row is marked so that null stands in for it.
  const section_schema& schema = *section.schema;
  struct field_text {
    std::string before;
    bool decoded = true;
  };
  std::vector<field_text> fields(schema.keys.size());
  for (std::size_t j = 0; j < fields.size(); ++j) {
    fields[j].before = j == 0 ? "" : ",";
    fields[j].before += kFieldLine;
    append_json_text(fields[j].before, field_value(schema.keys[j]), kFieldDepth);
    fields[j].before += ": ";
    fields[j].decoded = j < schema.codes.size() && schema.codes[j] != field_code::other;
  }
  out += '[';
  // One row decoded at a time, into the same values.
  row decoded;
  std::vector<field_value> raw;
  for (std::uint32_t r = 0; r < section.count; ++r) {
    decode_section_row(table, section, r, raw, decoded);
    if (r > 0) out += ',';
    out += kRowLine;
    if (fields.empty()) {
      out += "{}";
      continue;
    }
    out += '{';
    std::size_t value = 0;
    for (const field_text& field : fields) {
      out += field.before;
      if (field.decoded) {
        append_json_text(out, decoded.values[value++], kFieldDepth);
      } else {
        out += "null";
      }
    }
    out += kRowLine;
    out += '}';
    flush(out);
  }
  out += kSectionLine;
  out += ']';
}

// The names of the tables directly in the folder that dump can read: each "*.tbl", and unless live,
// each table whose backup is there; sorted.
std::vector<std::string> tables_in_folder(const std::filesystem::path& folder, bool live) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = utf8_from_path(it->path().filename());
    if (!live && name_has_suffix(name, kBackupSuffix)) name.resize(name.size() - kBackupSuffix.size());
    if (name_has_suffix(name, ".tbl") && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Stops at a section asked for that the table does not have, with the nearest one it has.
void check_sections(const command_env& env, const std::string& file,
                    const std::vector<directory_entry>& entries, const std::vector<std::string>& sections) {
  std::vector<std::string> names;
  for (const directory_entry& entry : entries) names.push_back(entry.name);
  for (const std::string& section : sections) {
    if (std::find(names.begin(), names.end(), section) == names.end()) {
      env.fail(file, "the table has no section \"" + section + "\"" + did_you_mean(section, names));
    }
  }
}

int run_dump(command_env& env, const dump_options& options) {
  const schema_catalogue& catalogue = env.catalogue();

  // The run reads the backup, the game's own rows, and makes one from the table when there is none.
  std::string name = options.table;
  std::error_code ec;
  const std::string backup = backup_name_of(options.table);
  if (!options.live && std::filesystem::exists(env.folder() / path_from_utf8(backup), ec)) name = backup;
  const std::filesystem::path path = env.folder() / path_from_utf8(name);
  const std::string file = env.shown(path);
  if (!std::filesystem::exists(path, ec)) {
    const std::vector<std::string> tables = tables_in_folder(env.folder(), options.live);
    env.fail(file, "no such table in " + env.shown(env.folder()) +
                       did_you_mean(nearest_table(options.table, tables)));
  }

  std::string bytes;
  try {
    bytes = read_file(path);
  } catch (const io_error& e) {
    env.fail(file, e.what());
  }
  // No mod rows: what stops the run here is what the table itself holds.
  const table_read read = read_table_bytes(file, bytes, catalogue, mod_row_map());
  if (!read.is_table) env.fail(file, "not a table file (it does not begin with \"#TBL\")");
  if (read.stop) env.fail(*read.stop);

  auto wanted = [&options](const std::string& section) {
    return options.sections.empty() ||
           std::find(options.sections.begin(), options.sections.end(), section) != options.sections.end();
  };
  check_sections(env, file, read.entries, options.sections);
  for (const directory_entry& entry : read.entries) {
    if (wanted(entry.name) && catalogue.find(entry.name, entry.entry_length) == nullptr) {
      env.note(file, "section \"" + entry.name + "\" (entry length " + std::to_string(entry.entry_length) +
                         ") is left out: the catalogue has no schema for it");
    }
  }

  // Standard output gets the text a piece at a time; a file, all of it at once.
  const bool to_file = !options.output.empty();
  const std::function<void(std::string&)> flush = [&](std::string& out) {
    if (to_file || out.size() < kPieceBytes) return;
    env.out() << out;
    out.clear();
  };
  std::string text = "{";
  bool any = false;
  for (const raw_section& section : read.table.sections) {
    if (!wanted(section.name)) continue;
    if (any) text += ',';
    any = true;
    append_section(text, read.table, section, flush);
    if (const std::string reason = unchangeable_reason(*section.schema); !reason.empty()) {
      env.note(file, "section \"" + section.name + "\" cannot be changed by mods: " + reason);
    }
  }
  text += any ? "\n}" : "}";

  if (!to_file) {
    env.out() << text << '\n';
    return kDone;
  }
  const std::filesystem::path target = path_from_utf8(options.output);
  env.write_result(target, text, options.force);
  // A name the next run reads as a mod file, directly in the game folder.
  const std::string target_name = utf8_from_path(target.filename());
  if (!target_name.empty() && target_name.front() != '.' && name_has_suffix(target_name, kModFileSuffix) &&
      env.lies_in_folder(target, false)) {
    env.warn(options.output,
             "this is a mod file of the game folder: the next run of veshdlc_make_tbls installs every row "
             "in it");
  }
  return kDone;
}

}  // namespace

constexpr char kDumpHelp[] =
    "Write a table's rows as a mod file (JSON): the game's own rows, read from TABLE.original when\n"
    "there is one, as a run reads them. Every section the catalogue describes, in directory order,\n"
    "each row with the schema's fields in order; a section without a schema is left out, with a note.\n"
    "Raw bytes (a number field of layout code c or s) are written as a string of one character per\n"
    "byte, the character whose code point is the byte's value, escaped as JSON escapes it: printable\n"
    "ASCII as itself, \\\" \\\\ \\b \\f \\n \\r \\t, and any other byte as \\u00XX. A mod file cannot\n"
    "give raw bytes, so such a section is named on standard error as one that mods cannot change;\n"
    "so is a section with a type code other than n, t, a and b, whose fields are written as null.\n"
    "Exit status 1 when reading the table would stop a run, or it is missing or not a table.";

command_run add_dump_command(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("dump", kDumpHelp);
  auto options = std::make_shared<dump_options>();
  sub->add_option("TABLE", options->table, "The table's file name in the folder, such as t_item.tbl")
      ->required();
  sub->add_option("--section", options->sections, "Only this section (may be given more than once)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  sub->add_flag("--live", options->live, "Read the table itself, not its backup");
  sub->add_option("-o", options->output,
                  "Write the JSON to this file (no line end after it) instead of standard output");
  sub->add_flag("--force", options->force, "With -o, replace a file of the game folder");
  return [options](command_env& env) { return run_dump(env, *options); };
}

}  // namespace veshdlc::cli
