#include "format/schema_catalogue.hpp"

#include <algorithm>
#include <string_view>

#include "base/utf8.hpp"

namespace veshdlc {

namespace {

bool is_plain_integer(const field_value& v) {
  return v.is_integer();
}

bool read_string_list(const field_value& v, field_names& out) {
  const auto* list = v.get_if<value_list>();
  if (list == nullptr) return false;
  out.clear();
  for (const field_value& e : *list) {
    const auto* s = e.get_if<std::string>();
    if (s == nullptr) return false;
    out.push_back(*s);
  }
  return true;
}

// Records what is wrong with the schema's members (note) or with its key members (note_key),
// unless something already is: the first problem is the one reported.
void note(section_schema& s, std::string_view what) {
  if (s.problem.empty()) s.problem = what;
}

void note_key(section_schema& s, std::string_view what) {
  if (s.key_problem.empty()) s.key_problem = what;
}

// "schema": the layout text, and the layout when it parses.
void read_layout(const json_object& object, section_schema& s) {
  const field_value* layout_value = object.find("schema");
  if (layout_value == nullptr || !layout_value->is_string()) {
    note(s, "\"schema\" is missing or not a string");
  } else {
    s.layout_text = layout_value->get<std::string>();
    try {
      s.row_layout.emplace(s.layout_text);
    } catch (const layout_error& e) {
      s.layout_problem = e.what();
    }
  }
}

// "sch_len": the bytes the layout should take.
void read_sch_len(const json_object& object, section_schema& s) {
  const field_value* sch_len = object.find("sch_len");
  if (sch_len == nullptr || !is_plain_integer(*sch_len)) {
    note(s, "\"sch_len\" is missing or not an integer");
  } else if (const auto* i = sch_len->get_if<std::int64_t>()) {
    s.sch_len = *i;
  } else {
    s.sch_len = -1;  // beyond any layout's size
  }
}

// "values": the field codes, as text and parsed.
void read_values(const json_object& object, section_schema& s) {
  const field_value* values = object.find("values");
  if (values == nullptr) {
    note(s, "\"values\" is missing");
  } else if (const auto* text = values->get_if<std::string>()) {
    // One code per character (the codes are ASCII letters; anything else is an unknown code). The
    // text is valid UTF-8, so a character is a lead byte and the continuation bytes after it.
    for (std::size_t start = 0; start < text->size();) {
      std::size_t end = start + 1;
      while (end < text->size() && is_continuation_byte((*text)[end])) ++end;
      s.code_texts.push_back(text->substr(start, end - start));
      start = end;
    }
  } else if (!read_string_list(*values, s.code_texts)) {
    note(s, "\"values\" is neither a string nor an array of strings");
  }
  for (const std::string& code : s.code_texts) s.codes.push_back(parse_field_code(code));
}

// What follows from the keys and codes: where each field's values go, whether a key repeats, and
// the names of the fields a row decodes to.
void plan_fields(section_schema& s) {
  for (std::size_t j = 0; j < s.keys.size() && j < s.codes.size(); ++j) {
    const field_code code = s.codes[j];
    const std::size_t count = code == field_code::number || code == field_code::text ? 1
                              : code == field_code::other                            ? 0
                                                                                     : 2;
    s.plan.push_back({code, s.plan_values, count});
    s.plan_values += count;
  }
  // Sorted copies: a catalogue may name many thousands of fields.
  std::vector<std::string_view> sorted_keys(s.keys.begin(), s.keys.end());
  std::sort(sorted_keys.begin(), sorted_keys.end());
  s.repeated_keys = std::adjacent_find(sorted_keys.begin(), sorted_keys.end()) != sorted_keys.end();
  if (s.codes.size() == s.keys.size()) {
    for (std::size_t i = 0; i < s.keys.size(); ++i) {
      if (s.codes[i] != field_code::other) s.decoded_names.push_back(s.keys[i]);
    }
  }
}

// "primary_key" and "unique_values".
void read_key_members(const json_object& object, section_schema& s) {
  if (const field_value* pk = object.find("primary_key")) {
    s.has_primary_key = true;
    if (const auto* name = pk->get_if<std::string>()) {
      s.primary_key = {*name};
    } else if (read_string_list(*pk, s.primary_key)) {
      s.composite_primary_key = true;
    } else {
      note_key(s, "\"primary_key\" is neither a string nor an array of strings");
    }
  }
  if (const field_value* unique = object.find("unique_values")) {
    if (!read_string_list(*unique, s.unique_values))
      note_key(s, "\"unique_values\" is not an array of strings");
  }
}

// Reads a non-empty schema object. Members of the wrong kind do not stop the load: they are
// recorded in `problem` and reported when the schema is first needed.
section_schema read_section_schema(const json_object& object, std::int64_t schema_length) {
  section_schema s;
  s.present = true;
  s.schema_length = schema_length;
  read_layout(object, s);
  read_sch_len(object, s);
  const field_value* keys = object.find("keys");
  if (keys == nullptr || !read_string_list(*keys, s.keys))
    note(s, "\"keys\" is missing or not an array of strings");
  read_values(object, s);
  plan_fields(s);
  read_key_members(object, s);
  return s;
}

}  // namespace

field_code parse_field_code(std::string_view code) {
  if (code == "n") return field_code::number;
  if (code == "t") return field_code::text;
  if (code == "a") return field_code::array32;
  if (code == "b") return field_code::array16;
  return field_code::other;
}

std::optional<std::string> schema_catalogue::load(const field_value& document) {
  const auto* records = document.get_if<value_list>();
  if (records == nullptr) return "the top level is not an array of schema records";
  std::map<std::pair<std::string, std::int64_t>, section_schema> loaded;
  for (std::size_t index = 0; index < records->size(); ++index) {
    const std::string where = "record " + std::to_string(index) + ": ";
    const auto* record = (*records)[index].get_if<json_object>();
    if (record == nullptr) return where + "not an object";
    const field_value* header = record->find("table_header");
    if (header == nullptr || !header->is_string())
      return where + "\"table_header\" is missing or not a string";
    const field_value* length = record->find("schema_length");
    if (length == nullptr || !length->is_integer())
      return where + "\"schema_length\" is missing or not an integer";
    const field_value* schema = record->find("schema");
    if (schema == nullptr || !schema->is_object()) return where + "\"schema\" is missing or not an object";

    // An entry length never exceeds 32 bits; larger lengths can never be selected.
    const auto* signed_length = length->get_if<std::int64_t>();
    const std::int64_t entry_length = signed_length != nullptr ? *signed_length : -1;
    section_schema s;
    const auto& members = schema->get<json_object>();
    if (!members.members.empty()) s = read_section_schema(members, entry_length);
    loaded.insert_or_assign({header->get<std::string>(), entry_length}, std::move(s));
  }
  schemas_ = std::move(loaded);
  return std::nullopt;
}

const section_schema* schema_catalogue::find(const std::string& name, std::uint32_t entry_length) const {
  const auto it = schemas_.find({name, static_cast<std::int64_t>(entry_length)});
  if (it == schemas_.end() || !it->second.present) return nullptr;
  return &it->second;
}

}  // namespace veshdlc
