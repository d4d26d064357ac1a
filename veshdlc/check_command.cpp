// veshdlc check: every problem a run of the installer would meet, found without writing anything,
// in the order a run meets them: mod files in loading order, then tables in writing order.
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "command.hpp"
#include "format/game_files.hpp"
#include "format/json_writer.hpp"
#include "format/text_form.hpp"
#include "merged_patch.hpp"
#include "parts/duplicate_check.hpp"
#include "parts/image_builder.hpp"
#include "parts/mod_files.hpp"
#include "parts/table_merge.hpp"
#include "parts/table_reader.hpp"
#include "run/run_preview.hpp"
#include "table_state.hpp"
#include "text_lines.hpp"
#include "value_words.hpp"

namespace veshdlc::cli {

namespace {

struct diagnostic {
  problem what;
  severity level = severity::error;
  // The problem as the run meets it, where this one words it otherwise: a mod row's value as its
  // table meets it, a mod file's syntax error as the run's decoding stop.
  std::optional<problem> in_table;
  // The detail as the text lines give it, when it differs from what.detail (which --json gives).
  std::string shown_detail;

  // The problem as the text lines give it.
  problem shown() const {
    problem p = what;
    if (!shown_detail.empty()) p.detail = shown_detail;
    return p;
  }

  // Whether this is the problem that stops the run.
  bool is(const problem& stop) const {
    const problem& p = in_table ? *in_table : what;
    return p.file == stop.file && p.section == stop.section && p.row == stop.row && p.field == stop.field &&
           p.detail == stop.detail;
  }
};

// A mod row whose values the writer would refuse: where it is in its file, and the table's words.
struct row_diagnostic {
  std::size_t index;  // in the list of diagnostics
  std::uint32_t file;
};

class checker {
 public:
  explicit checker(command_env& env) : env_(env), catalogue_(env.catalogue()), scan_(env.scan()) {}

  // The problems of a run that completes, from its preview: the mod files' conflicts, then what
  // each table shows. Called for each table the preview builds.
  void judge_previewed_table(const table_preview& t, const run_preview& so_far) {
    if (!previewed_) {
      previewed_ = true;
      add_conflicts(so_far.conflicts);
      files_ = so_far.mod_files;
      rows_ = &so_far.mod_rows;
    }
    if (!t.is_table) {
      not_a_table(t.source, t.table);
      return;
    }
    judge_table(t.table, t.source, t.entries, t.missing_schemas, false, *t.read, t.merged);
  }

  std::vector<diagnostic> finish_from_preview(const run_preview& preview) {
    if (!previewed_) {
      add_conflicts(preview.conflicts);
      files_ = preview.mod_files;
    }
    rows_ = &preview.mod_rows;
    unused_sections();
    locate_rows();
    return std::move(found_);
  }

  std::vector<diagnostic> run() {
    entry_lengths_ = scan_.entry_lengths;
    for (const std::string& name : list_mod_files(env_.folder())) check_mod_file(name);
    for (const std::string& table : game_table_names()) check_table(table);
    unused_sections();
    locate_rows();
    return std::move(found_);
  }

 private:
  std::filesystem::path path_of(const std::string& name) const {
    return env_.folder() / path_from_utf8(name);
  }

  // Sections that mod files give rows to but none of the eight tables has.
  void unused_sections() {
    for (const auto& [section, rows] : *rows_) {
      if (sections_in_tables_.contains(section) || rows.empty()) continue;
      problem p;
      p.file = files_[rows.all().front().source()];
      p.section = section;
      p.detail = "none of the eight tables has this section: its rows are not installed";
      add(std::move(p), severity::warning);
    }
  }

  void add_conflicts(const std::vector<duplicate_conflict>& conflicts) {
    for (const duplicate_conflict& c : conflicts) {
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
      const std::size_t index = add(std::move(p), severity::warning);
      if (shown != found_[index].what.detail) found_[index].shown_detail = std::move(shown);
    }
  }

  void not_a_table(const std::string& source, const std::string& table_name) {
    problem p;
    p.file = source;
    p.detail = "not a table file (it does not begin with \"#TBL\"): " + table_name + " is not rebuilt";
    add(std::move(p), severity::warning);
  }

  std::size_t add(problem p, severity level) {
    found_.push_back({std::move(p), level, std::nullopt, {}});
    return found_.size() - 1;
  }

  void check_mod_file(const std::string& name) {
    std::error_code ec;
    if (!std::filesystem::exists(path_of(name), ec)) return;
    try {
      read_file_into(path_of(name), bytes_);
    } catch (const io_error& e) {
      problem p = fatal(e.what());
      p.file = name;
      add(std::move(p), severity::error);
      return;
    }
    mod_file_load load = load_mod_text(bytes_, name, catalogue_, entry_lengths_, problems_wanted::every);
    if (load.syntax) {
      std::optional<problem> p = encoding_problem(name, bytes_);
      if (!p) {
        p.emplace();
        p->file = name;
        p->line = load.syntax->line;
        p->detail = load.syntax->description + " (column " + std::to_string(load.syntax->column) + ")";
      }
      const std::size_t index = add(std::move(*p), severity::error);
      found_[index].in_table = decoding_problem(name, *load.syntax);
      return;
    }
    if (load.validation.stop) {
      if (load.validation.problems.empty()) load.validation.problems.push_back(*load.validation.stop);
      for (problem& p : load.validation.problems) add(std::move(p), severity::error);
      return;
    }
    std::vector<mod_section>& sections = load.validation.sections;
    for (duplicate_group& group : find_duplicates(sections, name, mod_rows_, registry_))
      add_conflicts(group.conflicts);
    const auto source = static_cast<std::uint32_t>(files_.size());
    files_.push_back(name);
    for (mod_section& section : sections) {
      if (section.rows.empty()) continue;
      section.rows.source = source;
      mod_rows_[section.name].add(std::move(section.rows));
    }
  }

  // The values of every mod row of the section that the writer would refuse: errors for the rows
  // a run writes (`used`), warnings for the others.
  void check_rows(const std::string& table, const std::string& section, const section_schema& schema,
                  const std::set<std::pair<const mod_rows*, std::uint32_t>>* used_rows, bool used_table,
                  const std::vector<row_ref>* merged) {
    const auto found = rows_->find(section);
    if (found == rows_->end() || !schema.row_layout || !schema.problem.empty()) return;
    // Rows the run writes, in the table's order, come first: the first of them is where it stops.
    if (used_table && merged != nullptr) {
      for (std::size_t i = 0; i < merged->size(); ++i) {
        const row_ref& ref = (*merged)[i];
        if (ref.mod == nullptr) continue;
        if (std::optional<problem> p = mod_row_problem(table, section, i, ref.mod_row_of(), schema)) {
          row_problem(*p, ref.mod_row_of(), schema, severity::error);
        }
      }
    }
    for (const mod_row& r : found->second.all()) {
      if (used_table && used_rows != nullptr && used_rows->contains({r.rows, r.index})) continue;
      if (std::optional<problem> p = mod_row_problem(table, section, r.index, r, schema)) {
        row_problem(*p, r, schema, severity::warning);
      }
    }
  }

  void row_problem(const problem& in_table, const mod_row& r, const section_schema& schema, severity level) {
    problem p;
    p.file = files_[r.source()];
    p.section = in_table.section;
    p.row = r.index;
    p.field = in_table.field;
    const std::string table = shown_table_name(in_table.file);
    p.detail = in_table.detail + " (in " + table + ")";
    p.fits = in_table.fits;
    // A value the layout refuses is named by its place among the layout's values: say instead what
    // is wrong with it and what the field takes. (An array's element is named by its place in the
    // array.)
    const std::size_t field = in_table.value.empty() ? mod_rows::npos : r.rows->field_index(in_table.field);
    const field_value value = field == mod_rows::npos ? field_value() : r.value(field);
    if (field != mod_rows::npos && value.get_if<value_list>() == nullptr) {
      if (std::optional<value_words> words = refused_value_words(schema, in_table.field, value)) {
        p.detail = words->what + " (in " + table + ")";
        p.fits = std::move(words->takes);
      } else {
        p.detail = table + " cannot store " + in_table.value + " in this field";
      }
    }
    if (level == severity::warning) p.detail += ", in a row the run does not write";
    p.value = in_table.value;
    const std::size_t index = add(std::move(p), level);
    found_[index].in_table = in_table;
    rows_to_locate_.push_back({index, r.source()});
  }

  void check_table(const std::string& table_name) {
    const std::string backup_name = backup_name_of(table_name);
    std::error_code ec;
    const bool has_backup = std::filesystem::exists(path_of(backup_name), ec);
    if (!has_backup && !std::filesystem::exists(path_of(table_name), ec)) return;
    const std::string source = has_backup ? backup_name : table_name;
    try {
      read_file_into(path_of(source), bytes_);
    } catch (const io_error& e) {
      problem p = fatal(e.what());
      p.file = source;
      add(std::move(p), severity::error);
      return;
    }
    table_read read = read_table_bytes(backup_name, bytes_, catalogue_, mod_rows_);
    if (!read.is_table) {
      not_a_table(source, table_name);
      return;
    }
    if (read.stop) read.stop->file = source;
    const bool rebuilt = !read.stop && read.missing_schemas.empty();
    const std::vector<merged_section> merged =
        rebuilt ? merge_table(read.table, mod_rows_) : std::vector<merged_section>();
    if (read.stop) {
      judge_table(table_name, source, read.entries, read.missing_schemas, true, read.table, nullptr,
                  &*read.stop);
    } else {
      judge_table(table_name, source, read.entries, read.missing_schemas, false, read.table,
                  rebuilt ? &merged : nullptr);
    }
  }

  // What a table read shows: sections without a schema, a problem that stops the run, schemas
  // that cannot be used where the run does not use them, and the values of mod rows it cannot
  // store (merged: the table as the run merges it, when the run rebuilds it).
  void judge_table(const std::string& table_name, const std::string& source,
                   const std::vector<directory_entry>& entries,
                   const std::vector<std::string>& missing_schemas, bool stops, const raw_table& table,
                   const std::vector<merged_section>* merged, const problem* stop = nullptr) {
    for (const directory_entry& entry : entries) sections_in_tables_.insert(entry.name);
    for (const std::string& section : missing_schemas) {
      problem p;
      p.file = source;
      p.section = section;
      p.detail = "the catalogue has no schema for this section: " + table_name + " is not rebuilt";
      add(std::move(p), severity::warning);
    }
    if (stop != nullptr) add(*stop, severity::error);
    const bool rebuilt = !stops && missing_schemas.empty();
    // Schemas of sections the run does not use (a table it leaves alone, or no rows at all) that
    // could not be used.
    for (const directory_entry& entry : entries) {
      const section_schema* schema = catalogue_.find(entry.name, entry.entry_length);
      if (schema == nullptr || !schema->present || (schema->problem.empty() && schema->key_problem.empty()))
        continue;
      const bool used = rebuilt && (entry.num_entries > 0 || rows_->contains(entry.name));
      if (used) continue;
      problem p;
      p.file = source;
      p.section = entry.name;
      p.detail =
          "its schema is not usable: " + (schema->problem.empty() ? schema->key_problem : schema->problem);
      add(std::move(p), severity::warning);
    }
    if (!rebuilt || merged == nullptr) {
      for (const raw_section& s : table.sections) {
        if (s.schema != nullptr) check_rows(table_name, s.name, *s.schema, nullptr, false, nullptr);
      }
      return;
    }
    for (const merged_section& m : *merged) {
      if (!m.merged || m.raw->schema == nullptr) continue;
      // The mod rows the run writes, each as its file's rows and its place among them.
      std::set<std::pair<const mod_rows*, std::uint32_t>> used;
      for (const row_ref& ref : m.rows) {
        if (ref.mod != nullptr) used.insert({ref.mod, ref.mod_index});
      }
      check_rows(table_name, m.raw->name, *m.raw->schema, &used, true, &m.rows);
    }
    // What only the whole table shows (an offset past what its code holds) is the preview's to
    // find: it builds the table as the run does.
  }

  // Gives each mod row's problem the line of the row (and field) in its file.
  void locate_rows() {
    std::unordered_map<std::uint32_t, std::vector<const row_diagnostic*>> by_file;
    for (const row_diagnostic& d : rows_to_locate_) by_file[d.file].push_back(&d);
    for (const auto& [file, list] : by_file) {
      std::vector<problem> problems;
      for (const row_diagnostic* d : list) problems.push_back(found_[d->index].what);
      try {
        read_file_into(path_of(files_[file]), bytes_);
      } catch (const io_error&) {
        continue;  // the line stays unknown
      }
      locate_problems(bytes_, problems);
      for (std::size_t i = 0; i < list.size(); ++i) found_[list[i]->index].what.line = problems[i].line;
    }
  }

  command_env& env_;
  const schema_catalogue& catalogue_;
  const table_file_scan& scan_;
  std::unordered_map<std::string, std::uint32_t> entry_lengths_;
  duplicate_registry registry_;
  mod_row_map mod_rows_;  // the mod rows loaded here, when the preview cannot give them
  const mod_row_map* rows_ = &mod_rows_;
  bool previewed_ = false;
  std::vector<std::string> files_;
  std::unordered_set<std::string> sections_in_tables_;
  std::vector<diagnostic> found_;
  std::vector<row_diagnostic> rows_to_locate_;
  std::string bytes_;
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
      {"message", p.detail.empty() && !p.lines.empty() ? p.lines.front() : p.detail},
      {"value", text_or_null(p.value)},
      {"fits", text_or_null(p.fits)},
  });
}

}  // namespace

command_run add_check_command(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "check",
      "List every problem a run would meet, without writing anything; exit status 1 when a run would stop");
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "Write the problems as a JSON array");
  return [json](command_env& env) {
    env.warn_if_tables_below();
    const schema_catalogue& catalogue = env.catalogue();
    const table_file_scan& scan = env.scan();
    const std::vector<std::string> replaced = tables_replaced_by_game(env);
    env.prepare_for_run();
    // Whether a run stops, and where, is the run's own answer. When it completes, its preview
    // gives everything else too; when it stops, the problems are gathered going on past each.
    checker from_preview(env);
    const run_preview preview =
        preview_run(env.folder(), catalogue, scan, [&](const table_preview& t, const run_preview& so_far) {
          if (t.rebuilt || !t.is_table || !t.missing_schemas.empty())
            from_preview.judge_previewed_table(t, so_far);
        });
    std::vector<diagnostic> found =
        preview.stop ? checker(env).run() : from_preview.finish_from_preview(preview);
    const bool stops = preview.stop.has_value();
    if (stops) {
      // The run's stop comes first among the errors.
      const problem& stop = *preview.stop;
      auto is_error = [](const diagnostic& d) { return d.level == severity::error; };
      auto first_error = std::find_if(found.begin(), found.end(), is_error);
      if (first_error == found.end() || !first_error->is(stop)) {
        const auto match =
            std::find_if(found.begin(), found.end(), [&](const diagnostic& d) { return d.is(stop); });
        diagnostic moved =
            match != found.end() ? *match : diagnostic{env.in_authors_words(stop), severity::error, stop, {}};
        moved.level = severity::error;
        if (match != found.end()) found.erase(match);
        found.insert(std::find_if(found.begin(), found.end(), is_error), std::move(moved));
      }
    } else {
      // Nothing stops a run: what was found is not in its way.
      for (diagnostic& d : found) d.level = severity::warning;
    }
    // A game update a run would throw away, whether or not the run stops.
    for (const std::string& table : replaced) {
      problem p;
      p.file = table;
      p.detail = kReplacedByGameWarning;
      found.push_back({std::move(p), severity::warning, std::nullopt, {}});
    }
    // A merged patch that differs from what veshdlc merge would write now.
    for (problem& p : folder_patch_state(env).warnings)
      found.push_back({std::move(p), severity::warning, std::nullopt, {}});
    if (*json) {
      value_list list;
      for (const diagnostic& d : found) list.push_back(diagnostic_json(d));
      env.out() << json_text(field_value(std::move(list))) << '\n';
    } else {
      for (const diagnostic& d : found) env.out() << diagnostic_line(d.shown(), d.level) << '\n';
    }
    return stops ? kFound : kDone;
  };
}

}  // namespace veshdlc::cli
