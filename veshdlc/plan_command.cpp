// veshdlc plan: what a run would write, found without writing: for each table whether it is
// rebuilt, and for each mod row what it adds or replaces, from which mod file, over which others.
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <unordered_map>

#include "command.hpp"
#include "json_writer.hpp"
#include "row_key.hpp"
#include "run_preview.hpp"
#include "table_format.hpp"
#include "table_reader.hpp"
#include "text_form.hpp"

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

// What the plan says of one table.
field_value table_plan(const table_preview& t, const run_preview& preview,
                       const schema_catalogue& catalogue) {
  std::vector<object_member> members;
  members.push_back({"table", t.table});
  members.push_back({"rebuilt", t.rebuilt});
  std::string reason;
  if (!t.is_table) {
    reason = t.source + " is not a table file";
  } else if (!t.missing_schemas.empty()) {
    reason = "sections without a schema:";
    for (const std::string& s : t.missing_schemas) reason += " " + s;
  }
  members.push_back({"reason", reason.empty() ? field_value() : field_value(reason)});
  value_list sections;
  if (t.rebuilt) {
    // The rebuilt image read back: each row's values as the game will read them.
    // Its rows were built from checked values: they need no checking again.
    const std::vector<bool> sound(read_directory(t.image).entries.size(), true);
    const table_read written = read_table_bytes(t.table, t.image, catalogue, {}, &sound);
    std::vector<field_value> raw;
    for (std::size_t n = 0; n < t.merged->size(); ++n) {
      const merged_section& m = (*t.merged)[n];
      const raw_section& before = *m.raw;
      value_list rows;
      if (m.merged && before.schema != nullptr) {
        const section_schema& schema = *before.schema;
        const raw_section* after = n < written.table.sections.size() ? &written.table.sections[n] : nullptr;
        const row_decoder old_rows(t.read->file, schema);
        const row_decoder new_rows(written.table.file, schema);
        const key_sources sources(preview.mod_rows.at(before.name), schema);
        for (std::size_t i = 0; i < m.rows.size(); ++i) {
          const row_ref ref = m.rows[i];
          if (ref.mod == nullptr) continue;
          const mod_row r = ref.mod_row_of();
          const field_value key = schema.has_primary_key ? row_key(r, schema) : field_value();
          value_list overrides;
          for (const std::uint32_t s : sources.overridden(key, r.source()))
            overrides.emplace_back(preview.mod_files[s]);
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
          rows.emplace_back(json_object({{"key", key},
                                         {"action", ref.index == row_ref::no_row ? "added" : "replaced"},
                                         {"mod", preview.mod_files[r.source()]},
                                         {"overrides", std::move(overrides)},
                                         {"changes", std::move(changes)}}));
        }
      }
      sections.emplace_back(json_object({{"section", before.name},
                                         {"rows_before", static_cast<std::int64_t>(before.count)},
                                         {"rows_after", static_cast<std::int64_t>(m.row_count())},
                                         {"rows", std::move(rows)}}));
    }
  }
  members.push_back({"sections", std::move(sections)});
  return json_object(std::move(members));
}

const field_value* member(const field_value& object, std::string_view name) {
  return object.get<json_object>().find(std::string(name));
}

// The plan for people: one line per table and section, then a line per mod row.
void write_text(std::ostream& out, const value_list& tables) {
  for (const field_value& t : tables) {
    out << member(t, "table")->get<std::string>();
    if (member(t, "rebuilt")->get<bool>()) {
      out << ": rebuilt\n";
    } else {
      const field_value* reason = member(t, "reason");
      out << ": not rebuilt" << (reason->is_string() ? ", " + reason->get<std::string>() : std::string())
          << "\n";
    }
    for (const field_value& s : member(t, "sections")->get<value_list>()) {
      out << "  " << member(s, "section")->get<std::string>() << ": " << text_form(*member(s, "rows_before"))
          << " rows -> " << text_form(*member(s, "rows_after")) << " rows\n";
      for (const field_value& r : member(s, "rows")->get<value_list>()) {
        const field_value& key = *member(r, "key");
        out << "    " << (key.is_null() ? std::string("(no key)") : "key " + text_form(key)) << ": "
            << member(r, "action")->get<std::string>() << " by " << member(r, "mod")->get<std::string>();
        const value_list& overrides = member(r, "overrides")->get<value_list>();
        for (std::size_t i = 0; i < overrides.size(); ++i) {
          out << (i == 0 ? ", over " : ", ") << overrides[i].get<std::string>();
        }
        out << '\n';
        const field_value& changes = *member(r, "changes");
        if (!changes.is_object()) continue;
        for (const object_member& c : changes.get<json_object>().members) {
          const value_list& pair = c.value.get<value_list>();
          out << "      " << c.name << ": " << text_form(pair[0]) << " -> " << text_form(pair[1]) << '\n';
        }
      }
    }
  }
}

}  // namespace

command_run add_plan_command(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("plan", "Show what a run would write, without writing anything");
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "Write the plan as JSON");
  return [json](command_env& env) {
    const schema_catalogue& catalogue = env.catalogue();
    const table_file_scan& scan = env.scan();
    env.prepare_for_run();
    // Each table's plan is written as soon as the table is built, so that the plan of one table at
    // a time is held; the JSON text is that of the whole document.
    std::string text;
    bool first = true;
    if (*json) text = "{\n    \"tables\": [";
    const run_preview preview =
        preview_run(env.folder(), catalogue, scan, [&](const table_preview& t, const run_preview& so_far) {
          const field_value plan = table_plan(t, so_far, catalogue);
          if (*json) {
            text += first ? "\n        " : ",\n        ";
            append_json_text(text, plan, 2);
          } else {
            write_text(env.out(), value_list{plan});
          }
          first = false;
          env.out() << text;
          text.clear();
        });
    if (*json) env.out() << text << (first ? "]\n}\n" : "\n    ]\n}\n");
    if (preview.stop) env.fail(*preview.stop);
    return kDone;
  };
}

}  // namespace veshdlc::cli
