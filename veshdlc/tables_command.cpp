// veshdlc tables: the sections a mod can target, as the installer's scan sees them.
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>

#include "base/paths.hpp"
#include "command.hpp"
#include "format/json_writer.hpp"
#include "format/schema_catalogue.hpp"
#include "format/text_form.hpp"

namespace veshdlc::cli {

namespace {

// A value outside the enumerators leaves the switch and reads as "other" too, so the result is
// never null.
const char* kind_name(field_code code) {
  switch (code) {
    case field_code::number:
      return "number";
    case field_code::text:
      return "text";
    case field_code::array32:
      return "array32";
    case field_code::array16:
      return "array16";
    case field_code::other:
      break;
  }
  return "other";
}

// One section as the JSON output gives it.
field_value section_json(const directory_entry& entry, const section_schema* schema) {
  std::vector<object_member> members;
  members.push_back({"section", entry.name});
  members.push_back({"rows", static_cast<std::int64_t>(entry.num_entries)});
  members.push_back({"entry_length", static_cast<std::int64_t>(entry.entry_length)});
  members.push_back({"crc", static_cast<std::int64_t>(entry.crc)});
  // Without a schema the object ends after this member: "fields" and the members that follow it
  // are absent, not null.
  members.push_back({"described", schema != nullptr});
  if (schema != nullptr) {
    value_list fields;
    // The keys decide how many fields there are; codes and code_texts may be shorter. With three
    // keys but two codes and two texts, the third field gets the kind "other" and an empty "code".
    for (std::size_t i = 0; i < schema->keys.size(); ++i) {
      const field_code code = i < schema->codes.size() ? schema->codes[i] : field_code::other;
      const std::string code_text = i < schema->code_texts.size() ? schema->code_texts[i] : std::string();
      fields.emplace_back(
          json_object({{"name", schema->keys[i]}, {"kind", kind_name(code)}, {"code", code_text}}));
    }
    members.push_back({"fields", std::move(fields)});
    // Null says that the schema has no primary key, which a reader can tell apart from a list.
    members.push_back(
        {"primary_key", schema->has_primary_key ? name_list(schema->primary_key) : field_value()});
    members.push_back({"unique_values", name_list(schema->unique_values)});
    // A schema with a problem still has its fields listed above; this member is null when there is
    // none.
    members.push_back({"problem", schema->problem.empty() ? field_value() : field_value(schema->problem)});
  }
  return json_object(std::move(members));
}

// Gives the facts of section_json as indented lines, but leaves out what is absent where the JSON
// writes null or an empty list.
void write_section_text(std::ostream& out, const directory_entry& entry, const section_schema* schema) {
  out << "  " << entry.name << ": " << entry.num_entries << (entry.num_entries == 1 ? " row" : " rows")
      << ", entry length " << entry.entry_length << ", crc " << hex32(entry.crc);
  if (schema == nullptr) {
    out << ", no schema\n";
    return;
  }
  out << '\n';
  if (!schema->problem.empty()) out << "    schema cannot be used: " << schema->problem << '\n';
  out << "    fields:";
  for (std::size_t i = 0; i < schema->keys.size(); ++i) {
    const field_code code = i < schema->codes.size() ? schema->codes[i] : field_code::other;
    out << (i == 0 ? " " : ", ") << schema->keys[i] << " (" << kind_name(code);
    // A field without a code text shows its kind alone, as in "(number)", where the JSON has an
    // empty string.
    if (i < schema->code_texts.size()) out << ' ' << schema->code_texts[i];
    out << ')';
  }
  out << '\n';
  if (schema->has_primary_key) out << "    primary key: " << joined(schema->primary_key) << '\n';
  if (!schema->unique_values.empty()) out << "    unique: " << joined(schema->unique_values) << '\n';
}

}  // namespace

command_run add_tables_command(CLI::App& app) {
  CLI::App* sub =
      app.add_subcommand("tables", "List every table file the installer reads, with its sections");
  // The parser writes the flag through a reference after this function has returned, and the
  // command reads it later still. The bool therefore lives on the heap, and the copy of the
  // pointer in the returned function keeps it alive.
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "Write the list as JSON");
  return [json](command_env& env) {
    const schema_catalogue& catalogue = env.catalogue();
    const table_file_scan& scan = env.scan();
    value_list tables;
    for (const scanned_table& table : scan.tables) {
      const std::string file = utf8_from_path(table.path);
      if (!*json) env.out() << file << '\n';
      value_list sections;
      for (const directory_entry& entry : table.entries) {
        // The lookup takes the entry length as well as the name, so a section is matched in the
        // layout this file has.
        const section_schema* schema = catalogue.find(entry.name, entry.entry_length);
        // A schema found but not marked present is treated like none, so both writers have to test
        // for null only.
        if (schema != nullptr && !schema->present) schema = nullptr;
        if (*json) {
          sections.push_back(section_json(entry, schema));
        } else {
          write_section_text(env.out(), entry, schema);
        }
      }
      // Text goes out section by section, while JSON is collected and written once after the loop,
      // as a single document. An empty scan thus gives an empty "tables" list, but no text at all.
      if (*json) tables.emplace_back(json_object({{"file", file}, {"sections", std::move(sections)}}));
    }
    if (*json) env.out() << json_text(json_object({{"tables", std::move(tables)}})) << '\n';
    return kDone;
  };
}

}  // namespace veshdlc::cli
