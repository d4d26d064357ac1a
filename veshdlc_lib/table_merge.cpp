#include "table_merge.hpp"

#include <unordered_map>

#include "vesh_tables.hpp"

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

void vesh_tables::update_table_with_veshdlc(table_data& table) {
  for (table_section& section : table.sections) {
    const auto mods = new_entries.find(section.name);
    if (mods == new_entries.end()) continue;
    section.rows.reserve(section.rows.size() + mods->second.size());
    for (const row& r : mods->second) section.rows.push_back(&r);

    section_schema* schema = get_schema(section.name, schema_dict[section.name]);
    if (schema == nullptr || !schema->has_primary_key) continue;
    if (schema->composite_primary_key) schema->new_primary_key = joined_key_name(schema->primary_key);

    // One row per distinct key, at the key's first place, holding the key's last row.
    std::unordered_map<field_value, std::size_t, field_value_hash> slot_of_key;
    slot_of_key.reserve(section.rows.size());
    std::vector<const row*> collapsed;
    collapsed.reserve(section.rows.size());
    for (const row* r : section.rows) {
      auto [it, added] = slot_of_key.try_emplace(row_key(*r, *schema), collapsed.size());
      if (added) {
        collapsed.push_back(r);
      } else {
        collapsed[it->second] = r;
      }
    }
    section.rows = std::move(collapsed);
  }
}

}  // namespace veshdlc
