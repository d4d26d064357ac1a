/*
 * Builds the value that identifies a row, from three forms of it: a decoded row, a mod row and a
 * table row's raw bytes. The row_key overloads take the same steps, so that one row gives the same
 * key in each form; a change to one belongs in the others too. For raw bytes, key_fields first
 * turns the key's names into indices, and row_key then decodes by index without searching names.
 */
#include "parts/row_key.hpp"

#include "parts/table_reader.hpp"

namespace veshdlc {

std::string joined_key_name(const field_names& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += '_';
    joined += names[i];
  }
  return joined;
}

field_value row_key(const row& r, const section_schema& schema) {
  if (!schema.composite_primary_key) {
    const field_value* value = schema.primary_key.empty() ? nullptr : r.find(schema.primary_key.front());
    return value != nullptr ? *value : field_value();
  }
  composite_key key;
  key.parts.reserve(schema.primary_key.size());
  for (const std::string& name : schema.primary_key) {
    // A name the row lacks adds no part, not a null one: with names id, kind, level and no kind,
    // the key has two parts.
    if (const field_value* value = r.find(name)) key.parts.push_back(*value);
  }
  return field_value(std::move(key));
}

field_value row_key(const mod_row& r, const section_schema& schema) {
  if (!schema.composite_primary_key) {
    const std::size_t field =
        schema.primary_key.empty() ? mod_rows::npos : r.rows->field_index(schema.primary_key.front());
    return field != mod_rows::npos ? r.value(field) : field_value();
  }
  composite_key key;
  key.parts.reserve(schema.primary_key.size());
  for (const std::string& name : schema.primary_key) {
    const std::size_t field = r.rows->field_index(name);
    if (field != mod_rows::npos) key.parts.push_back(r.value(field));
  }
  return field_value(std::move(key));
}

std::vector<std::size_t> key_fields(const section_schema& schema) {
  std::vector<std::size_t> at;
  for (const std::string& name : schema.primary_key) {
    std::size_t found = std::string::npos;
    // Stopping at the shorter list keeps codes[j] in range.
    for (std::size_t j = 0; j < schema.keys.size() && j < schema.codes.size(); ++j) {
      if (schema.codes[j] != field_code::other && schema.keys[j] == name) {
        found = j;
        break;
      }
    }
    // Pushed even when npos, so that entry i stands for primary_key name i.
    at.push_back(found);
  }
  return at;
}

field_value row_key(const row_decoder& decoder, const section_schema& schema,
                    const std::vector<std::size_t>& fields, std::string_view bytes,
                    std::vector<field_value>& raw) {
  if (!schema.composite_primary_key) {
    // The empty test must come first, as fields[0] needs an entry.
    return fields.empty() || fields[0] == std::string::npos ? field_value()
                                                            : decoder.decode_field(bytes, fields[0], raw);
  }
  composite_key key;
  for (const std::size_t j : fields) {
    if (j != std::string::npos) key.parts.push_back(decoder.decode_field(bytes, j, raw));
  }
  return field_value(std::move(key));
}

}  // namespace veshdlc
