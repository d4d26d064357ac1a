// veshdlc check: every problem a run of the installer would meet, found by following the run
// without writing anything and going on past each problem: in mod files by loading order and line,
// then in tables as a run meets them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <ostream>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "command.hpp"
#include "format/game_files.hpp"
#include "format/json_writer.hpp"
#include "format/text_form.hpp"
#include "merged_patch.hpp"
#include "parts/image_builder.hpp"
#include "parts/mod_files.hpp"
#include "parts/table_reader.hpp"
#include "run/vesh_tables.hpp"
#include "table_state.hpp"
#include "text_lines.hpp"
#include "value_words.hpp"

namespace veshdlc::cli {

namespace {

struct diagnostic {
  problem what;  // as --json gives it
  severity level = severity::error;
  // The detail as the text lines give it, when it differs from what.detail.
  std::string shown_detail;
  bool locate = false;  // a mod row's problem whose line is found in its file at the end

  // The problem as the text lines give it.
  problem shown() const {
    problem p = what;
    if (!shown_detail.empty()) p.detail = shown_detail;
    return p;
  }
};

// Gathers what a run meets, in an author's words, and what only check tells besides: the values of
// mod rows the run does not write, schemas that cannot be used where the run does not use them,
// sections no table has.
class checker : public run_observer {
 public:
  explicit checker(command_env& env) : env_(env) {}

  void problem_met(const problem& p) override {
    // A table's sections without a schema, and a backup that is not a table, are said where the
    // table is read, with the file read.
    if (p.kind == problem_kind::missing_schemas || p.kind == problem_kind::not_a_table) return;
    if (p.kind == problem_kind::syntax) return syntax_error(p);
    if (!p.mod_file.empty()) {
      const auto schema = schemas_.find(p.section);
      return row_problem(p, p.mod_file, *p.mod_row, p.level,
                         schema == schemas_.end() ? nullptr : schema->second);
    }
    add(p, p.level);
  }

  void conflicts_met(const duplicate_group& group) override {
    for (const duplicate_conflict& c : group.conflicts) {
      problem p;
      p.file = c.file;
      p.section = c.section;
      p.field = c.field;
      const std::string kind = c.field.empty() ? "key " : "value ";
      std::string files = " is also given by";
      for (std::size_t i = 0; i < c.files.size(); ++i) files += (i == 0 ? " " : ", ") + c.files[i];
      p.detail = kind + text_form(c.value) + files;
      std::string shown = kind + shown_value(c.value) + files;
      if (c.field.empty()) p.fits = "the row of the file loaded last replaces the others";
      diagnostic& d = add(std::move(p), severity::warning);
      if (shown != d.what.detail) d.shown_detail = std::move(shown);
    }
  }

  void mod_files_listed(const std::vector<std::string>& names) override {
    for (std::size_t i = 0; i < names.size(); ++i) listed_.emplace(names[i], i);
  }

  void mods_loaded(const std::vector<std::string>& files, const mod_row_map& rows) override {
    files_ = &files;
    rows_ = &rows;
  }

  void table_read(const table_event& t) override {
    schemas_.clear();
    if (t.read != nullptr) {
      for (const raw_section& s : t.read->sections) schemas_.emplace(s.name, s.schema);
    }
    if (!t.is_table) {
      problem p;
      p.file = t.source;
      p.detail = "not a table file (it does not begin with \"#TBL\"): " + t.table + " is not rebuilt";
      add(std::move(p), severity::warning);
      return;
    }
    for (const directory_entry& entry : *t.entries) sections_in_tables_.insert(entry.name);
    for (const std::string& section : *t.missing_schemas) {
      problem p;
      p.file = t.source;
      p.section = section;
      p.detail = "the catalogue has no schema for this section: " + t.table + " is not rebuilt";
      add(std::move(p), severity::warning);
    }
    const bool rebuilt = t.read != nullptr && t.missing_schemas->empty();
    unusable_schemas(t, rebuilt);
    if (t.read == nullptr || rebuilt) return;
    for (const raw_section& s : t.read->sections) {
      if (s.schema != nullptr) unwritten_rows(t.table, s.name, *s.schema, nullptr);
    }
  }

  void table_planned(const table_event& t) override {
    for (const merged_section& m : *t.merged) {
      if (!m.merged || m.raw->schema == nullptr) continue;
      // The mod rows the run writes, each as its file's rows and its place among them.
      std::set<std::pair<const mod_rows*, std::uint32_t>> used;
      for (const row_ref& ref : m.rows) {
        if (ref.mod != nullptr) used.insert({ref.mod, ref.mod_index});
      }
      unwritten_rows(t.table, m.raw->name, *m.raw->schema, &used);
    }
  }

  // Everything found, in order: mod files in loading order and each by line, then the rest as met.
  std::vector<diagnostic> finish() {
    unused_sections();
    locate_rows();
    auto order = [this](const diagnostic& d) {
      const auto listed = listed_.find(d.what.file);
      if (listed == listed_.end()) return std::pair<std::size_t, std::size_t>(SIZE_MAX, 0);
      return std::pair<std::size_t, std::size_t>(listed->second, d.what.line.value_or(0));
    };
    std::stable_sort(found_.begin(), found_.end(),
                     [&](const diagnostic& a, const diagnostic& b) { return order(a) < order(b); });
    return std::move(found_);
  }

 private:
  diagnostic& add(problem p, severity level) {
    found_.push_back({std::move(p), level, {}, false});
    return found_.back();
  }

  // A mod file that is not JSON: its first syntax error, in an author's words (what the file is,
  // when it is not UTF-8 text).
  void syntax_error(const problem& stop) {
    problem p = env_.in_authors_words(stop);
    if (p.kind == problem_kind::syntax) {
      p.detail = stop.detail + " (column " + std::to_string(stop.column.value_or(0)) + ")";
      p.fits = "the rest of the file was not read";
    }
    p.kind = problem_kind::syntax;
    add(std::move(p), severity::error);
  }

  // A mod row's value that its table cannot store, said at the row in its file.
  void row_problem(const problem& in_table, const std::string& file, std::size_t row, severity level,
                   const section_schema* schema) {
    problem p;
    p.kind = in_table.kind;
    p.file = file;
    p.section = in_table.section;
    p.row = row;
    p.field = in_table.field;
    const std::string table = shown_table_name(in_table.file);
    p.detail = in_table.detail + " (in " + table + ")";
    p.fits = in_table.fits;
    // A value the layout refuses is named by its place among the layout's values: say instead what
    // is wrong with it and what the field takes. (An array's element is named by its place in the
    // array.)
    const std::size_t k =
        schema == nullptr
            ? SIZE_MAX
            : static_cast<std::size_t>(std::find(schema->keys.begin(), schema->keys.end(), p.field) -
                                       schema->keys.begin());
    const bool array = schema != nullptr && k < schema->codes.size() && is_array(schema->codes[k]);
    if (!in_table.value.empty() && !array) {
      std::optional<value_words> words;
      if (in_table.refused && schema != nullptr)
        words = refused_value_words(*schema, in_table.field, *in_table.refused);
      if (words) {
        p.detail = words->what + " (in " + table + ")";
        p.fits = std::move(words->takes);
      } else {
        p.detail = table + " cannot store " + in_table.value + " in this field";
      }
    }
    if (level == severity::warning) p.detail += ", in a row the run does not write";
    p.value = in_table.value;
    add(std::move(p), level).locate = true;
  }

  // The values of the section's mod rows that the run does not write (all of them when used is
  // null) and that the writer would refuse.
  void unwritten_rows(const std::string& table, const std::string& section, const section_schema& schema,
                      const std::set<std::pair<const mod_rows*, std::uint32_t>>* used) {
    const auto found = rows_->find(section);
    if (found == rows_->end() || !schema.row_layout || !schema.problem.empty()) return;
    for (const mod_row& r : found->second.all()) {
      if (used != nullptr && used->contains({r.rows, r.index})) continue;
      if (std::optional<problem> p = mod_row_problem(table, section, r.index, r, schema)) {
        row_problem(*p, (*files_)[r.source()], r.place_in_file(), severity::warning, &schema);
      }
    }
  }

  // Schemas of sections the run does not use (a table it leaves alone, or no rows at all) that
  // could not be used.
  void unusable_schemas(const table_event& t, bool rebuilt) {
    const schema_catalogue& catalogue = env_.catalogue();
    for (const directory_entry& entry : *t.entries) {
      const section_schema* schema = catalogue.find(entry.name, entry.entry_length);
      if (schema == nullptr || !schema->present || (schema->problem.empty() && schema->key_problem.empty()))
        continue;
      const bool used = rebuilt && (entry.num_entries > 0 || rows_->contains(entry.name));
      if (used) continue;
      problem p;
      p.file = t.source;
      p.section = entry.name;
      p.detail =
          "its schema is not usable: " + (schema->problem.empty() ? schema->key_problem : schema->problem);
      add(std::move(p), severity::warning);
    }
  }

  // Sections that mod files give rows to but none of the eight tables has.
  void unused_sections() {
    if (rows_ == nullptr) return;
    for (const auto& [section, rows] : *rows_) {
      if (sections_in_tables_.contains(section) || rows.empty()) continue;
      problem p;
      p.file = (*files_)[rows.all().front().source()];
      p.section = section;
      p.detail = "none of the eight tables has this section: its rows are not installed";
      add(std::move(p), severity::warning);
    }
  }

  // Gives each mod row's problem the line of the row (and field) in its file.
  void locate_rows() {
    std::unordered_map<std::string, std::vector<diagnostic*>> by_file;
    for (diagnostic& d : found_) {
      if (d.locate) by_file[d.what.file].push_back(&d);
    }
    std::string bytes;
    for (const auto& [file, list] : by_file) {
      std::vector<problem> problems;
      for (const diagnostic* d : list) problems.push_back(d->what);
      try {
        read_file_into(env_.folder() / path_from_utf8(file), bytes);
      } catch (const io_error&) {
        continue;  // the line stays unknown
      }
      locate_problems(bytes, problems);
      for (std::size_t i = 0; i < list.size(); ++i) list[i]->what.line = problems[i].line;
    }
  }

  command_env& env_;
  std::unordered_map<std::string, std::size_t> listed_;  // each mod file's place in loading order
  const std::vector<std::string>* files_ = nullptr;
  const mod_row_map* rows_ = nullptr;
  std::unordered_set<std::string> sections_in_tables_;
  // The schemas of the table being read, by section.
  std::unordered_map<std::string, const section_schema*> schemas_;
  std::vector<diagnostic> found_;
};

field_value diagnostic_json(const diagnostic& d) {
  const problem& p = d.what;
  auto text_or_null = [](const std::string& s) { return s.empty() ? field_value() : field_value(s); };
  return json_object({
      {"file", p.file},
      {"line", p.line ? field_value(static_cast<std::int64_t>(*p.line)) : field_value()},
      {"severity", d.level == severity::error ? "error" : "warning"},
      {"section", text_or_null(p.section)},
      {"row",
       p.row && !p.section.empty() ? field_value(static_cast<std::int64_t>(*p.row + 1)) : field_value()},
      {"field", text_or_null(p.field)},
      {"message", p.detail},
      {"value", text_or_null(p.value)},
      {"fits", text_or_null(p.fits)},
  });
}

}  // namespace

bool write_check(command_env& env, std::ostream& out, bool json) {
  const schema_catalogue& catalogue = env.catalogue();
  const table_file_scan& scan = env.scan();
  const std::vector<std::string> replaced = tables_replaced_by_game(env);
  // The run itself, going on past every problem, writing nothing.
  checker found_by(env);
  vesh_tables run(env.folder(), catalogue, scan, found_by, {run_policy::go_on, false, nullptr});
  run.run();
  std::vector<diagnostic> found = found_by.finish();
  // A game update a run would throw away, whether or not the run stops.
  for (const std::string& table : replaced) {
    problem p;
    p.file = table;
    p.detail = kReplacedByGameWarning;
    found.push_back({std::move(p), severity::warning, {}, false});
  }
  // A merged patch that differs from what veshdlc merge would write now.
  for (problem& p : folder_patch_state(env).warnings)
    found.push_back({std::move(p), severity::warning, {}, false});
  if (json) {
    value_list list;
    for (const diagnostic& d : found) list.push_back(diagnostic_json(d));
    out << json_text(field_value(std::move(list))) << '\n';
  } else {
    for (const diagnostic& d : found) out << diagnostic_line(d.shown(), d.level) << '\n';
  }
  return run.stopped();
}

command_run add_check_command(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "check",
      "List every problem a run would meet, without writing anything; exit status 1 when a run would stop");
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "Write the problems as a JSON array");
  return [json](command_env& env) {
    env.warn_if_tables_below();
    return write_check(env, env.out(), *json) ? kFound : kDone;
  };
}

}  // namespace veshdlc::cli
