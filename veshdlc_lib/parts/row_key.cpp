#include "parts/row_key.hpp"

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

}  // namespace veshdlc
