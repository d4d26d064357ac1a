// veshdlc schema: a JSON Schema (draft 2020-12) for this folder's mod files, so that an editor
// checks a mod file as it is written. It says what the loader accepts (validate_mod_file: an object
// whose non-empty members are sections with rows of exactly their schema's fields, values of the
// kinds their type codes ask for) and, for the sections of the tables a run rebuilds, what the image
// builder can store in each field's layout values (layout_code_range).
#include <CLI/CLI.hpp>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "base/paths.hpp"
#include "command.hpp"
#include "format/game_files.hpp"
#include "format/json_writer.hpp"
#include "format/layout.hpp"
#include "format/schema_catalogue.hpp"
#include "parts/table_reader.hpp"

namespace veshdlc::cli {

namespace {

constexpr const char* kDraft = "https://json-schema.org/draft/2020-12/schema";
constexpr const char* kEmptyRef = "#/$defs/empty";

field_value object(std::vector<object_member> members) {
  return json_object(std::move(members));
}

field_value type_list(std::initializer_list<const char*> names) {
  value_list list;
  for (const char* n : names) list.emplace_back(n);
  return list;
}

// A schema that nothing passes, saying why.
field_value nothing_passes(std::string why) {
  return json_object({{"description", std::move(why)}, {"not", json_object()}});
}

// A bound as JSON: an integer where the double is one a schema reader takes exactly.
field_value bound(double d) {
  if (std::abs(d) < 0x1p53 && d == std::floor(d)) return static_cast<std::int64_t>(d);
  return d;
}

// The numbers a layout code's range lets through: integer bounds, or the magnitude a finite number
// must stay below.
void add_range(std::vector<object_member>& members, const code_range& r) {
  if (r.what == code_range::kind::integer) {
    members.push_back({"minimum", r.min});
    members.push_back({"maximum", r.max});
  } else if (r.what == code_range::kind::number && std::isfinite(r.below)) {
    members.push_back({"exclusiveMinimum", bound(-r.below)});
    members.push_back({"exclusiveMaximum", bound(r.below)});
  }
}

bool stores_nothing(const code_range& r) {
  return r.what == code_range::kind::none || r.what == code_range::kind::bytes;
}

// The largest element count a count's layout code holds, when it is below 2^32 (no mod file can
// hold more elements than that).
std::optional<std::uint64_t> count_limit(const code_range& r) {
  constexpr double kNoLimit = 4294967296.0;
  if (r.what == code_range::kind::integer && r.max < static_cast<std::uint64_t>(kNoLimit)) return r.max;
  if (r.what == code_range::kind::number && r.below <= kNoLimit)
    return static_cast<std::uint64_t>(std::ceil(r.below)) - 1;
  return std::nullopt;
}

// The layout codes of a field's values when a run writes its rows; `written` false where it does not.
struct field_slots {
  bool written = false;
  char first = 'x';
  char second = 'x';  // an array's count
};

// How many layout values a field takes when a run encodes a row: two for a field of code a or b
// (the array's offset and count), one for any other (a string's offset, or the value itself).
std::size_t values_taken(field_code code) {
  return is_array(code) ? 2 : 1;
}

std::string layout_note(const field_slots& at, field_code code) {
  if (!at.written) return "";
  std::string text = ", layout code '";
  text += at.first;
  if (is_array(code)) {
    text += "' for the offset and '";
    text += at.second;
    text += "' for the count";
  } else {
    text += '\'';
  }
  return text;
}

// What one field's value may be.
field_value field_schema(field_code code, const std::string& code_text, const field_slots& at) {
  const std::string about =
      (code_text.empty() ? std::string("no type code") : "type code \"" + code_text + "\"") +
      layout_note(at, code);
  const code_range first = at.written ? layout_code_range(at.first) : code_range{code_range::kind::any};
  const code_range second = at.written ? layout_code_range(at.second) : code_range{code_range::kind::any};
  const std::string never = "no value of this field can be written: ";
  const bool writes_nothing = stores_nothing(first);
  std::vector<object_member> m;
  m.push_back({"description", about});
  switch (code) {
    case field_code::number:
      // Validation takes any number or boolean; packing checks the layout code's range, and an
      // integer code takes no fraction.
      if (writes_nothing) return nothing_passes(never + about);
      if (first.what == code_range::kind::integer) {
        m.push_back({"type", type_list({"integer", "boolean"})});
      } else {
        m.push_back({"type", type_list({"number", "boolean"})});
      }
      add_range(m, first);
      break;
    case field_code::text:
      // The string's offset is packed, whatever the string holds.
      if (writes_nothing) return nothing_passes(never + about);
      m.push_back({"type", "string"});
      break;
    case field_code::array32:
    case field_code::array16: {
      if (writes_nothing || stores_nothing(second)) return nothing_passes(never + about);
      m.push_back({"type", "array"});
      const std::uint64_t element_max =
          layout_code_range(unsigned_code(element_width(code))).max;
      // Validation takes integers and booleans; the image builder stores them unsigned, at the
      // width of the type code.
      std::vector<object_member> items{{"type", type_list({"integer", "boolean"})}};
      if (at.written) {
        items.push_back({"minimum", 0});
        items.push_back({"maximum", element_max});
      }
      m.push_back({"items", object(std::move(items))});
      if (const auto limit = count_limit(second)) m.push_back({"maxItems", *limit});
      break;
    }
    case field_code::other:
      // Not checked when loading. A run writes a string's offset and any other value as it is, and
      // stops at an array, which only a and b fields take.
      if (!at.written) break;
      if (writes_nothing) return nothing_passes(never + about);
      if (first.what == code_range::kind::integer) {
        m.push_back({"type", type_list({"string", "integer", "boolean"})});
      } else if (first.what == code_range::kind::number) {
        m.push_back({"type", type_list({"string", "number", "boolean"})});
      } else {
        m.push_back({"not", object({{"type", "array"}})});
      }
      add_range(m, first);
      break;
  }
  return json_object(std::move(m));
}

// One section a mod file can fill: where the scan found it and the schema a run uses for it.
struct target {
  std::string name;
  std::string table;  // the first table file that has it, as messages name it
  std::uint32_t entry_length = 0;
  const section_schema* schema = nullptr;
  bool written = false;  // a run packs its rows into a table it rebuilds
};

// The sections whose rows a run packs: those of the tables it rebuilds, which are the eight at the
// top of the folder (read from their backups), each only when every section of it has a schema.
std::set<std::string> written_sections(const table_file_scan& scan, const schema_catalogue& catalogue) {
  std::set<std::string> names;
  for (const scanned_table& table : scan.tables) {
    const std::string file = utf8_from_path(table.path);
    bool rebuilt = false;
    for (const std::string& name : game_table_names()) {
      if (file == name || file == backup_name_of(name)) rebuilt = true;
    }
    for (const directory_entry& entry : table.entries) {
      if (catalogue.find(entry.name, entry.entry_length) == nullptr) rebuilt = false;
    }
    if (!rebuilt) continue;
    for (const directory_entry& entry : table.entries) names.insert(entry.name);
  }
  return names;
}

// The sections a mod file can fill, in scan order; the others are left out, with a note for those
// whose schema a run cannot use.
std::vector<target> targets(command_env& env) {
  const schema_catalogue& catalogue = env.catalogue();
  const table_file_scan& scan = env.scan();
  const std::set<std::string> written = written_sections(scan, catalogue);
  std::vector<target> found;
  std::set<std::string> seen;
  for (const scanned_table& table : scan.tables) {
    for (const directory_entry& entry : table.entries) {
      if (!seen.insert(entry.name).second) continue;
      // A run validates against the entry length of the last file that has the name.
      target t{entry.name, utf8_from_path(table.path), scan.entry_lengths.at(entry.name), nullptr, false};
      t.schema = catalogue.find(t.name, t.entry_length);
      if (t.schema == nullptr) continue;
      t.written = written.count(t.name) != 0;
      auto leave_out = [&](const std::string& why) {
        env.note(t.table, "section \"" + t.name + "\" is left out: " + why);
      };
      std::string reason = !t.schema->problem.empty() ? t.schema->problem : t.schema->key_problem;
      if (reason.empty() && t.written) reason = unusable_schema_reason(*t.schema, true);
      if (!reason.empty()) {
        leave_out("its schema cannot be used: " + reason);
        continue;
      }
      if (t.written) {
        std::size_t values = 0;
        for (std::size_t i = 0; i < t.schema->keys.size(); ++i) {
          values += values_taken(i < t.schema->codes.size() ? t.schema->codes[i] : field_code::other);
        }
        if (values != t.schema->row_layout->value_count()) {
          leave_out("no row of it can be written: its fields make " + std::to_string(values) +
                    " layout values, its layout '" + t.schema->layout_text + "' holds " +
                    std::to_string(t.schema->row_layout->value_count()));
          continue;
        }
      }
      found.push_back(std::move(t));
    }
  }
  return found;
}

field_value row_schema(const target& t) {
  const section_schema& s = *t.schema;
  std::optional<layout_value_codes> codes;
  if (t.written) codes.emplace(*s.row_layout);
  std::vector<object_member> properties;
  value_list required;
  std::size_t value = 0;
  for (std::size_t i = 0; i < s.keys.size(); ++i) {
    const field_code code = i < s.codes.size() ? s.codes[i] : field_code::other;
    field_slots at;
    if (codes) {
      at.written = true;
      at.first = codes->at(value);
      if (values_taken(code) == 2) at.second = codes->at(value + 1);
    }
    value += values_taken(code);
    field_value one = field_schema(code, i < s.code_texts.size() ? s.code_texts[i] : std::string(), at);
    // A row object holds a name once, and a schema that repeats it gives that value to each place.
    object_member* earlier = nullptr;
    for (object_member& m : properties) {
      if (m.name == s.keys[i]) earlier = &m;
    }
    if (earlier != nullptr) {
      earlier->value = json_object({{"allOf", value_list{std::move(earlier->value), std::move(one)}}});
      continue;
    }
    properties.push_back({s.keys[i], std::move(one)});
    required.emplace_back(s.keys[i]);
  }
  return json_object({{"type", "object"},
                      {"properties", json_object(std::move(properties))},
                      {"required", std::move(required)},
                      {"additionalProperties", false}});
}

field_value section_property(const target& t) {
  const section_schema& s = *t.schema;
  std::string about =
      "Section \"" + t.name + "\" of " + t.table + " (entry length " + std::to_string(t.entry_length) + "): ";
  if (s.has_primary_key) {
    about += "rows replace the section's rows of the same primary key (" + joined(s.primary_key) +
             ") or are added after them.";
  } else {
    about += "rows are added after the section's rows (it has no primary key).";
  }
  if (!s.unique_values.empty()) about += " Unique values: " + joined(s.unique_values) + ".";
  if (!t.written) about += " A run does not rebuild its table: values are checked by kind only.";
  return json_object({{"description", std::move(about)},
                      {"anyOf", value_list{json_object({{"type", "array"}, {"items", row_schema(t)}}),
                                           object({{"$ref", kEmptyRef}})}}});
}

constexpr const char* kModFileDescription =
    "A mod file (*.veshdlc.json) for this game folder: each member names a table section and holds "
    "the rows to add or replace, each row with exactly the section's fields. Any other member must "
    "be empty.";

std::string schema_text(const std::vector<target>& sections) {
  std::vector<object_member> properties;
  for (const target& t : sections) properties.push_back({t.name, section_property(t)});
  const field_value empty = json_object(
      {{"description",
        "An empty member ([], {} or \"\"), which a run accepts under any name: it adds no rows."},
       {"enum", value_list{field_value(value_list()), field_value(json_object()), field_value("")}}});
  return json_text(json_object({{"$schema", kDraft},
                                {"title", "veshdlc mod file"},
                                {"description", kModFileDescription},
                                {"type", "object"},
                                {"properties", json_object(std::move(properties))},
                                {"additionalProperties", object({{"$ref", kEmptyRef}})},
                                {"$defs", object({{"empty", empty}})}}));
}

}  // namespace

command_run add_schema_command(CLI::App& app) {
  CLI::App* sub = app.add_subcommand(
      "schema", "Write a JSON Schema of this folder's mod files, for editors to check them");
  auto output = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  sub->add_option("-o,--output", *output, "Write the schema to FILE instead of standard output");
  sub->add_flag("--force", *force, "Replace FILE even when it is a file of the game folder");
  return [output, force](command_env& env) {
    const std::string text = schema_text(targets(env)) + "\n";
    if (output->empty()) {
      env.out() << text;
    } else {
      env.write_result(path_from_utf8(*output), text, *force);
    }
    return kDone;
  };
}

}  // namespace veshdlc::cli
