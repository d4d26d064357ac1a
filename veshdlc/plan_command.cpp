// veshdlc plan: what a run would write, found without writing: for each table whether it is
// rebuilt, and for each mod row what it adds or replaces, from which mod file, over which others.
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <unordered_map>

#include "base/paths.hpp"
#include "command.hpp"
#include "format/json_writer.hpp"
#include "format/table_format.hpp"
#include "merged_patch.hpp"
#include "parts/row_key.hpp"
#include "parts/table_reader.hpp"
#include "plan_output.hpp"
#include "plan_page.hpp"
#include "run/vesh_tables.hpp"
#include "table_state.hpp"
#include "text_lines.hpp"

namespace veshdlc::cli {

namespace {

// Values compared as a table stores them: a NaN is the same NaN again.
bool same_value(const field_value& a, const field_value& b) {
  return a == b || json_text(a) == json_text(b);
}

// For each key of a section's mod rows, the mod files that gave it, in loading order.
class key_sources {
 public:
  key_sources(const mod_row_list& rows, const section_schema& schema) {
    if (!schema.has_primary_key) return;
    for (const mod_row& r : rows.all()) sources_[row_key(r, schema)].push_back(r.source());
  }

  // The files before `winner` that gave the key, each once, leaving out the winner's own.
  std::vector<std::uint32_t> overridden(const field_value& key, std::uint32_t winner) const {
    std::vector<std::uint32_t> files;
    const auto found = sources_.find(key);
    if (found == sources_.end()) return files;
    for (const std::uint32_t s : found->second) {
      if (s != winner && std::find(files.begin(), files.end(), s) == files.end()) files.push_back(s);
    }
    return files;
  }

 private:
  std::unordered_map<field_value, std::vector<std::uint32_t>, field_value_hash> sources_;
};

// What a run loaded: the mod files in loading order and their rows.
struct loaded_mods {
  const std::vector<std::string>* files = nullptr;
  const mod_row_map* rows = nullptr;
};

// The plan of one table: rebuilt when the run built it.
void table_plan(const table_event& t, const loaded_mods& mods, const schema_catalogue& catalogue,
                const std::vector<std::string>& replaced, const patch_state& patch, plan_output& out) {
  std::string reason;
  if (!t.is_table) {
    reason = t.source + " is not a table file";
  } else if (!t.missing_schemas->empty()) {
    reason = "sections without a schema:";
    for (const std::string& s : *t.missing_schemas) reason += " " + s;
  }
  out.table(t.table, t.built, reason, std::find(replaced.begin(), replaced.end(), t.table) != replaced.end());
  if (t.built) {
    // The rebuilt image read back: each row's values as the game will read them. Its rows were
    // built from checked values: they need no checking again.
    const std::vector<section_check> sound(read_directory(t.image).entries.size(),
                                           section_check{true, false});
    const table_read written = read_table_bytes(t.table, t.image, catalogue, {}, &sound);
    std::vector<field_value> raw;
    for (std::size_t n = 0; n < t.merged->size(); ++n) {
      const merged_section& m = (*t.merged)[n];
      const raw_section& before = *m.raw;
      out.section(before.name, before.count, m.row_count());
      if (!m.merged || before.schema == nullptr) continue;
      const section_schema& schema = *before.schema;
      const raw_section* after = n < written.table.sections.size() ? &written.table.sections[n] : nullptr;
      const row_decoder old_rows(t.read->file, schema);
      const row_decoder new_rows(written.table.file, schema);
      const key_sources sources(mods.rows->at(before.name), schema);
      for (std::size_t i = 0; i < m.rows.size(); ++i) {
        const row_ref ref = m.rows[i];
        if (ref.mod == nullptr) continue;
        const mod_row r = ref.mod_row_of();
        const field_value key = schema.has_primary_key ? row_key(r, schema) : field_value();
        value_list overrides;
        for (const std::uint32_t s : sources.overridden(key, r.source()))
          overrides.emplace_back((*mods.files)[s]);
        field_value changes;
        if (ref.index != row_ref::no_row && after != nullptr) {
          std::vector<object_member> changed;
          for (std::size_t k = 0; k < schema.keys.size(); ++k) {
            if (k >= schema.codes.size() || schema.codes[k] == field_code::other) continue;
            field_value old_value = old_rows.decode_field(before.row_bytes(ref.index), k, raw);
            field_value new_value =
                new_rows.decode_field(after->row_bytes(static_cast<std::uint32_t>(i)), k, raw);
            if (!same_value(old_value, new_value)) {
              changed.push_back({schema.keys[k], value_list{std::move(old_value), std::move(new_value)}});
            }
          }
          changes = json_object(std::move(changed));
        }
        json_object row({{"key", key},
                         {"action", ref.index == row_ref::no_row ? "added" : "replaced"},
                         {"mod", (*mods.files)[r.source()]},
                         {"overrides", std::move(overrides)},
                         {"changes", std::move(changes)}});
        // A row of the merged patch: the mod file each of its fields comes from.
        std::optional<field_value> from = patch.origins(before.name, key);
        if (from && is_patch_name((*mods.files)[r.source()])) row.members.push_back({"merged_from", *from});
        out.row(std::move(row));
      }
    }
  }
  out.end_table();
}

// The plan as one JSON document, {"tables": [...]}, in the bytes json_text gives for it, written a
// piece at a time.
class json_plan : public plan_output {
 public:
  explicit json_plan(std::ostream& out) : out_(out) { text_ = "{\n    \"tables\": ["; }

  void table(const std::string& name, bool rebuilt, const std::string& reason, bool replaced) override {
    text_ += tables_++ == 0 ? "\n" : ",\n";
    text_ += indent(2) + "{\n" + indent(3) + "\"table\": ";
    append_json_text(text_, field_value(name), 3);
    text_ += ",\n" + indent(3) + "\"rebuilt\": " + (rebuilt ? "true" : "false") + ",\n" + indent(3) +
             "\"reason\": ";
    append_json_text(text_, reason.empty() ? field_value() : field_value(reason), 3);
    text_ += ",\n" + indent(3) + "\"replaced_by_game\": " + (replaced ? "true" : "false");
    text_ += ",\n" + indent(3) + "\"sections\": ";
    sections_ = 0;
  }
  void section(const std::string& name, std::uint32_t rows_before, std::size_t rows_after) override {
    if (sections_ > 0) end_section();
    text_ += sections_++ == 0 ? "[\n" : ",\n";
    text_ += indent(4) + "{\n" + indent(5) + "\"section\": ";
    append_json_text(text_, field_value(name), 5);
    text_ += ",\n" + indent(5) + "\"rows_before\": " + std::to_string(rows_before) + ",\n" + indent(5) +
             "\"rows_after\": " + std::to_string(rows_after) + ",\n" + indent(5) + "\"rows\": ";
    rows_ = 0;
  }
  void row(const field_value& row) override {
    text_ += rows_++ == 0 ? "[\n" : ",\n";
    text_ += indent(6);
    append_json_text(text_, row, 6);
    if (text_.size() >= kPieceBytes) flush();
  }
  void end_table() override {
    if (sections_ > 0) {
      end_section();
      text_ += "\n" + indent(3) + "]";
    } else {
      text_ += "[]";
    }
    text_ += "\n" + indent(2) + "}";
    flush();
  }
  void finish() {
    text_ += tables_ == 0 ? "]\n}\n" : "\n    ]\n}\n";
    flush();
  }

 private:
  static constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
  static std::string indent(std::size_t depth) { return std::string(4 * depth, ' '); }
  void end_section() {
    text_ += rows_ == 0 ? "[]" : "\n" + indent(5) + "]";
    text_ += "\n" + indent(4) + "}";
  }
  void flush() {
    out_ << text_;
    text_.clear();
  }

  std::ostream& out_;
  std::string text_;
  std::size_t tables_ = 0;
  std::size_t sections_ = 0;
  std::size_t rows_ = 0;
};

// The plan for people: one line per table and section, then a line per mod row and one per field
// it changes; keys, field names and values as shown_text shows them, so that each stays on its line.
class text_plan : public plan_output {
 public:
  explicit text_plan(std::ostream& out) : out_(out) {}

  void table(const std::string& name, bool rebuilt, const std::string& reason, bool) override {
    out_ << name << (rebuilt ? ": rebuilt" : ": not rebuilt") << (reason.empty() ? "" : ", " + reason)
         << '\n';
  }
  void section(const std::string& name, std::uint32_t rows_before, std::size_t rows_after) override {
    out_ << "  " << name << ": " << rows_before << " rows -> " << rows_after << " rows\n";
  }
  void row(const field_value& r) override {
    const field_value& key = *member(r, "key");
    out_ << "    " << (key.is_null() ? std::string("(no key)") : "key " + shown_value(key)) << ": "
         << member(r, "action")->get<std::string>() << " by " << member(r, "mod")->get<std::string>();
    const value_list& overrides = member(r, "overrides")->get<value_list>();
    for (std::size_t i = 0; i < overrides.size(); ++i) {
      out_ << (i == 0 ? ", over " : ", ") << overrides[i].get<std::string>();
    }
    out_ << '\n';
    if (const field_value* from = r.get<json_object>().find("merged_from")) {
      for (const object_member& f : from->get<json_object>().members)
        out_ << "      " << shown_text(f.name) << " from " << f.value.get<std::string>() << '\n';
    }
    const field_value& changes = *member(r, "changes");
    if (!changes.is_object()) return;
    for (const object_member& c : changes.get<json_object>().members) {
      const value_list& pair = c.value.get<value_list>();
      out_ << "      " << shown_text(c.name) << ": " << shown_value(pair[0]) << " -> " << shown_value(pair[1])
           << '\n';
    }
  }
  void end_table() override {}

 private:
  static const field_value* member(const field_value& object, std::string_view name) {
    return object.get<json_object>().find(std::string(name));
  }

  std::ostream& out_;
};

// Follows a run, writing each table's plan as soon as the table is built.
class planner : public run_observer {
 public:
  planner(const schema_catalogue& catalogue, const std::vector<std::string>& replaced,
          const patch_state& patch, plan_output& out)
      : catalogue_(catalogue), replaced_(replaced), patch_(patch), out_(out) {}

  void problem_met(const problem& p) override {
    if (p.level == severity::error && !stop_) stop_ = p;
  }
  void mods_loaded(const std::vector<std::string>& files, const mod_row_map& rows) override {
    mods_ = {&files, &rows};
  }
  void table_read(const table_event& t) override {
    // A table the run leaves as it is; one it rebuilds is planned once built.
    if (!t.is_table || (t.read != nullptr && !t.missing_schemas->empty()))
      table_plan(t, mods_, catalogue_, replaced_, patch_, out_);
  }
  void table_planned(const table_event& t) override {
    if (t.built) table_plan(t, mods_, catalogue_, replaced_, patch_, out_);
  }

  // The problem that stops the run, if any.
  const std::optional<problem>& stop() const { return stop_; }

 private:
  const schema_catalogue& catalogue_;
  const std::vector<std::string>& replaced_;
  const patch_state& patch_;
  plan_output& out_;
  loaded_mods mods_;
  std::optional<problem> stop_;
};

}  // namespace

command_run add_plan_command(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("plan", "Show what a run would write, without writing anything");
  auto json = std::make_shared<bool>(false);
  auto html = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  CLI::Option* json_flag = sub->add_flag("--json", *json, "Write the plan as JSON");
  sub->add_option("--html", *html, "Write the plan as a page to FILE, to open in a browser")
      ->option_text("FILE")
      ->excludes(json_flag);
  sub->add_flag("--force", *force, "With --html, replace a file of the game folder");
  return [json, html, force](command_env& env) {
    env.warn_if_tables_below();
    const schema_catalogue& catalogue = env.catalogue();
    const table_file_scan& scan = env.scan();
    // A game update a run would throw away, said before the plan that throws it away.
    const std::vector<std::string> replaced = tables_replaced_by_game(env);
    for (const std::string& table : replaced) {
      problem p;
      p.file = table;
      p.detail = kReplacedByGameWarning;
      env.err() << diagnostic_line(p, severity::warning) << '\n';
    }
    // A merged patch that differs from what veshdlc merge would write now, or where its fields come from.
    const patch_state patch = folder_patch_state(env);
    for (const problem& p : patch.warnings) env.err() << diagnostic_line(p, severity::warning) << '\n';
    // Each table's plan is written as soon as the table is built, a piece at a time.
    json_plan as_json(env.out());
    text_plan as_text(env.out());
    plan_page as_page;
    // The page says so too, at its top.
    for (const problem& p : patch.warnings) as_page.set_out_of_date_patch({p.file, p.detail});
    plan_output& out = !html->empty() ? static_cast<plan_output&>(as_page)
                       : *json        ? static_cast<plan_output&>(as_json)
                                      : as_text;
    planner plan(catalogue, replaced, patch, out);
    vesh_tables run(env.folder(), catalogue, scan, plan, {run_policy::stop_at_first, false, nullptr});
    run.run();
    if (*json) as_json.finish();
    if (!html->empty()) {
      if (plan.stop()) as_page.set_run_stops();
      env.write_result(path_from_utf8(*html), as_page.finish(), *force);
    }
    if (plan.stop()) env.fail(env.in_authors_words(*plan.stop()));
    return kDone;
  };
}

}  // namespace veshdlc::cli
