#include "table_merge.hpp"

#include <cstdint>

#include "layout.hpp"
#include "table_reader.hpp"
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

namespace {

// One place per distinct key, in the order of each key's first occurrence, holding the index of
// the key's last occurrence. Keys match by field_value's ==, so a NaN matches nothing.
std::vector<std::uint32_t> collapse_keys(const std::vector<field_value>& keys) {
  constexpr std::uint32_t kEmpty = UINT32_MAX;
  std::size_t capacity = 16;
  while (capacity < keys.size() * 2) capacity *= 2;
  const std::size_t mask = capacity - 1;
  std::vector<std::uint32_t> slots(capacity, kEmpty);  // open addressing: place numbers
  std::vector<std::uint32_t> places;                    // the chosen key index of each place
  std::vector<std::uint32_t> first;                     // the key that opened each place
  std::vector<std::size_t> hashes;                      // its hash
  places.reserve(keys.size());
  const field_value_hash hash;
  for (std::uint32_t k = 0; k < keys.size(); ++k) {
    const std::size_t h = hash(keys[k]);
    std::size_t at = h & mask;
    for (;;) {
      const std::uint32_t place = slots[at];
      if (place == kEmpty) {
        slots[at] = static_cast<std::uint32_t>(places.size());
        places.push_back(k);
        first.push_back(k);
        hashes.push_back(h);
        break;
      }
      if (hashes[place] == h && keys[first[place]] == keys[k]) {
        places[place] = k;
        break;
      }
      at = (at + 1) & mask;
    }
  }
  return places;
}

// Where row_key finds each key field in a decoded row of the schema: the index into keys of the
// first decoded field of that name, or npos when no decoded field has it.
std::vector<std::size_t> key_fields(const section_schema& schema) {
  std::vector<std::size_t> at;
  for (const std::string& name : schema.primary_key) {
    std::size_t found = std::string::npos;
    for (std::size_t j = 0; j < schema.keys.size() && j < schema.codes.size(); ++j) {
      if (schema.codes[j] != field_code::other && schema.keys[j] == name) {
        found = j;
        break;
      }
    }
    at.push_back(found);
  }
  return at;
}

}  // namespace

void vesh_tables::update_table_with_veshdlc(table_data& table) {
  std::vector<field_value> keys;
  for (table_section& section : table.sections) {
    const auto mods = new_entries.find(section.name);
    if (mods == new_entries.end()) continue;
    section.rows.reserve(section.rows.size() + mods->second.size());
    for (const row& r : mods->second) section.rows.push_back(&r);

    section_schema* schema = get_schema(section.name, schema_dict[section.name]);
    if (schema == nullptr || !schema->has_primary_key) continue;
    if (schema->composite_primary_key) schema->new_primary_key = joined_key_name(schema->primary_key);

    // One row per distinct key, at the key's first place, holding the key's last row.
    keys.clear();
    keys.reserve(section.rows.size());
    for (const row* r : section.rows) keys.push_back(row_key(*r, *schema));
    std::vector<const row*> collapsed;
    collapsed.reserve(section.rows.size());
    for (const std::uint32_t k : collapse_keys(keys)) collapsed.push_back(section.rows[k]);
    section.rows = std::move(collapsed);
  }
}

std::vector<merged_section> vesh_tables::merge_raw_table(const raw_table& table) {
  std::vector<merged_section> merged;
  merged.reserve(table.sections.size());
  std::vector<field_value> keys;
  std::vector<field_value> raw;
  for (const raw_section& section : table.sections) {
    merged_section& m = merged.emplace_back();
    m.raw = &section;
    const auto mods = new_entries.find(section.name);
    if (mods == new_entries.end()) continue;
    m.merged = true;
    const std::vector<row>& mod_rows = mods->second;

    section_schema* schema = get_schema(section.name, schema_dict[section.name]);
    if (schema == nullptr || !schema->has_primary_key) {
      m.rows.reserve(section.count + mod_rows.size());
      for (std::uint32_t i = 0; i < section.count; ++i) m.rows.push_back({nullptr, i});
      for (const row& r : mod_rows) m.rows.push_back({&r, 0});
      continue;
    }
    if (schema->composite_primary_key) schema->new_primary_key = joined_key_name(schema->primary_key);

    // The keys of the backup's rows, decoded field by field, as row_key gives them for the decoded rows.
    keys.clear();
    keys.reserve(section.count + mod_rows.size());
    const std::vector<std::size_t> fields = key_fields(*section.schema);
    const row_decoder decoder(table.file, *section.schema);
    for (std::uint32_t i = 0; i < section.count; ++i) {
      const std::string_view bytes = section.row_bytes(i);
      if (!schema->composite_primary_key) {
        keys.push_back(fields.empty() || fields[0] == std::string::npos ? field_value()
                                                                        : decoder.decode_field(bytes, fields[0], raw));
        continue;
      }
      composite_key key;
      for (const std::size_t j : fields) {
        if (j != std::string::npos) key.parts.push_back(decoder.decode_field(bytes, j, raw));
      }
      keys.emplace_back(std::move(key));
    }
    for (const row& r : mod_rows) keys.push_back(row_key(r, *schema));
    const std::vector<std::uint32_t> chosen = collapse_keys(keys);
    m.rows.reserve(chosen.size());
    for (const std::uint32_t k : chosen) {
      if (k < section.count) {
        m.rows.push_back({nullptr, k});
      } else {
        m.rows.push_back({&mod_rows[k - section.count], 0});
      }
    }
  }
  return merged;
}

}  // namespace veshdlc
