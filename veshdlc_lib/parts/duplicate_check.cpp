/*
 * Finds rows of a mod file whose primary key or unique field values were already recorded from
 * files loaded earlier, and remembers this file's values for the files that follow. The registry
 * keeps one hash table of distinct values per section and field, each value with the list of files
 * that gave it, and tags lead from a conflict back to those tables. For each section the search
 * runs before the recording, so files must be passed in loading order and a section's rows are not
 * compared with one another.
 */
#include "parts/duplicate_check.hpp"

#include <algorithm>

#include "format/text_form.hpp"
#include "parts/row_key.hpp"

namespace veshdlc {

// Open addressing with linear probing: a slot holds a place, the index shared by values_ and
// records_, or npos when free. The mask needs a power-of-two slot count, and the loop ends because
// insert keeps at least half of the slots free. Comparing the stored hash first spares most full
// value comparisons.
std::uint32_t duplicate_registry::value_records::find(const field_value& value, std::size_t hash) const {
  // Before the first insertion there are no slots, and the mask computed from a size of 0 would
  // index outside the vector.
  if (slots_.empty()) return npos;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint32_t place = slots_[at];
    if (place == npos) return npos;
    if (records_[place].hash == hash && values_[place] == value) return place;
  }
}

std::uint32_t duplicate_registry::value_records::find(const field_value& value) const {
  return find(value, field_value_hash{}(value));
}

// Shared by both add overloads. The hash and the search come before the value is forwarded, since
// a moved-from value could no longer be hashed or compared. If an equal value is present, its
// place is returned and the argument stays as it was.
template <class Value>
std::uint32_t duplicate_registry::value_records::insert(Value&& value) {
  const std::size_t hash = field_value_hash{}(value);
  const std::uint32_t found = find(value, hash);
  if (found != npos) return found;
  // Keeps the table at most half full: 16 slots take 8 values, and the ninth gives 18 > 16 and
  // doubles them. The first value gives 2 > 0 and creates the table.
  if ((values_.size() + 1) * 2 > slots_.size()) grow();
  const auto place = static_cast<std::uint32_t>(values_.size());
  values_.push_back(std::forward<Value>(value));
  records_.push_back({hash, npos, npos, npos});
  // Taken after grow, which may have changed the number of slots.
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at] != npos) at = (at + 1) & mask;
  slots_[at] = place;
  return place;
}

std::uint32_t duplicate_registry::value_records::add(field_value&& value) {
  return insert(std::move(value));
}

std::uint32_t duplicate_registry::value_records::add(const field_value& value) {
  return insert(value);
}

// Only the slots are rebuilt, from the stored hashes; values keep their places, so numbers handed
// out earlier remain valid. Doubling from 16 keeps the size a power of two. No equality test is
// needed, as the stored values are distinct.
void duplicate_registry::value_records::grow() {
  std::vector<std::uint32_t> slots(std::max<std::size_t>(16, slots_.size() * 2), npos);
  const std::size_t mask = slots.size() - 1;
  for (std::uint32_t place = 0; place < values_.size(); ++place) {
    std::size_t at = records_[place].hash & mask;
    while (slots[at] != npos) at = (at + 1) & mask;
    slots[at] = place;
  }
  slots_ = std::move(slots);
}

void duplicate_registry::value_records::add_file(std::uint32_t place, std::uint32_t file) {
  // Files are recorded in loading order, so a file already named is the list's last one.
  place_record& r = records_[place];
  // The first file sits in the record itself, so a value found in one file needs no list entry.
  // Further files are chained through more_, which all values of this table share. For files 0, 0,
  // 2 and 5, first_file is 0, the repeat is dropped, and 2 and 5 are linked in that order.
  if (r.first_file == npos) {
    r.first_file = file;
    return;
  }
  const std::uint32_t last = r.last_more == npos ? r.first_file : more_[r.last_more].file;
  if (last == file) return;
  const auto entry = static_cast<std::uint32_t>(more_.size());
  more_.push_back({file, npos});
  if (r.last_more == npos) {
    r.first_more = entry;
  } else {
    // Appending at the tail keeps the chain in loading order, which both the repeat test above and
    // files() rely on.
    more_[r.last_more].next = entry;
  }
  r.last_more = entry;
}

std::vector<std::uint32_t> duplicate_registry::value_records::files(std::uint32_t place) const {
  std::vector<std::uint32_t> files;
  const place_record& r = records_[place];
  if (r.first_file == npos) return files;
  files.push_back(r.first_file);
  for (std::uint32_t e = r.first_more; e != npos; e = more_[e].next) files.push_back(more_[e].file);
  return files;
}

std::string duplicate_registry::section_field(std::string_view section, const std::string* field) {
  // A zero byte cannot occur in a section name, so no two pairs give the same text.
  std::string key(section);
  key += '\0';
  if (field != nullptr) {
    // The 'f' separates a field with an empty name from a null field, which stands for the primary
    // key: section "a" gives "a" and a zero byte, and its field "id" adds "fid".
    key += 'f';
    key += *field;
  }
  return key;
}

bool duplicate_registry::seen_in_section(std::string_view section, const std::string* field,
                                         const field_value& value) const {
  const auto it = records_.find(section_field(section, field));
  return it != records_.end() && it->second.find(value) != value_records::npos;
}

// Several tables may share a tag, so the files are gathered from each one that holds the value. An
// unknown tag or value gives an empty list.
std::vector<std::string> duplicate_registry::sources(const std::string& tag, const field_value& value) const {
  std::vector<std::string> names;
  const auto tag_it = by_tag_.find(tag);
  if (tag_it == by_tag_.end()) return names;
  // File numbers follow the loading order, and each list is in that order.
  std::vector<std::uint32_t> files;
  for (const value_records* records : tag_it->second) {
    const std::uint32_t place = records->find(value);
    if (place == value_records::npos) continue;
    const std::vector<std::uint32_t> more = records->files(place);
    files.insert(files.end(), more.begin(), more.end());
  }
  // One table's list is already ascending and free of repeats. Lists from several tables need
  // merging: 0, 2 and 1, 2 become 0, 1, 2.
  if (tag_it->second.size() > 1) {
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
  }
  for (const std::uint32_t index : files) names.push_back(file_names_[index]);
  return names;
}

void duplicate_registry::record(std::string_view section, const std::string* field, const std::string& tag,
                                const field_value& value, const std::string& json_name) {
  slot_for(section, field, tag, json_name).record(value);
}

duplicate_registry::slot duplicate_registry::slot_for(std::string_view section, const std::string* field,
                                                      const std::string& tag, const std::string& json_name) {
  // A new file gets the current length of file_names_ as its number, which is the position its
  // name takes on the next line. A known file keeps its number.
  auto [name_it, added] = file_index_.try_emplace(json_name, static_cast<std::uint32_t>(file_names_.size()));
  if (added) file_names_.push_back(json_name);
  const auto [records, first_use] = records_.try_emplace(section_field(section, field));
  // Listed under the tag on first use only, so sources visits each table once; a different tag
  // passed later for the same section and field has no effect. The address is kept here and in
  // slots, so elements of records_ must stay where they are as others are added.
  if (first_use) by_tag_[tag].push_back(&records->second);
  slot s;
  s.records_ = &records->second;
  s.file_ = name_it->second;
  return s;
}

std::string duplicate_conflict::message() const {
  value_list names;
  for (const std::string& name : files) names.emplace_back(name);
  // The file names pass through a value list so that they print as ['a.json', 'b.json'], whereas a
  // string value standing directly in the message is unquoted.
  return fill_template("Duplicates found in {0} [\"{1}\"]!  This entry: {2}\nconflicts with {3}",
                       {file, section, text_form(value), text_form(field_value(std::move(names)))});
}

std::vector<duplicate_group> find_duplicates(const std::vector<mod_section>& sections,
                                             const std::string& json_name, const mod_row_map& earlier_rows,
                                             duplicate_registry& registry) {
  std::vector<duplicate_group> groups;
  for (const mod_section& section : sections) {
    if (section.rows.empty() || section.schema == nullptr) continue;
    const section_schema& schema = *section.schema;
    // Without earlier rows of this section the search is skipped, but its values are still
    // recorded for later files.
    const bool earlier = earlier_rows.contains(section.name);

    // Copies the value, because the keys are moved into the registry further down. The sources are
    // asked for before this section is recorded; otherwise the file would be listed as conflicting
    // with itself.
    auto conflict = [&](const field_value& value, const std::string& tag, const std::string* field) {
      duplicate_conflict c;
      c.file = json_name;
      c.section = section.name;
      if (field != nullptr) c.field = *field;
      c.value = value;
      c.files = registry.sources(tag, value);
      return c;
    };

    const mod_rows& rows = section.rows;
    std::vector<field_value> keys;
    if (schema.has_primary_key) {
      keys.reserve(rows.size());
      for (std::size_t r = 0; r < rows.size(); ++r)
        keys.push_back(row_key(mod_row{&rows, static_cast<std::uint32_t>(r)}, schema));
    }
    const std::string key_tag = duplicate_registry::primary_key_tag(section.name);

    // The registry's records for the key and for each unique field, found once for all rows.
    duplicate_registry::slot key_slot;
    // Without a primary key the slot stays unset, so each use of it below is guarded by the same
    // flag.
    if (schema.has_primary_key) key_slot = registry.slot_for(section.name, nullptr, key_tag, json_name);
    std::vector<std::string> unique_tags;
    std::vector<duplicate_registry::slot> unique_slots;
    // unique_tags, unique_slots and unique_fields are filled in the order of schema.unique_values,
    // so one index u fits all four.
    for (const std::string& field : schema.unique_values) {
      unique_tags.push_back(duplicate_registry::unique_tag(section.name, field));
      unique_slots.push_back(registry.slot_for(section.name, &field, unique_tags.back(), json_name));
    }
    // Where each unique field lies in the rows; a row without the field gives null, as a missing
    // value is read everywhere else.
    std::vector<std::size_t> unique_fields;
    for (const std::string& field : schema.unique_values) unique_fields.push_back(rows.field_index(field));
    auto value_of = [&rows, &unique_fields](std::size_t r, std::size_t u) {
      return unique_fields[u] == mod_rows::npos ? field_value() : rows.value(r, unique_fields[u]);
    };

    if (earlier) {
      if (schema.has_primary_key) {
        // One group collects the key conflicts, then one follows for each unique field, and empty
        // groups are dropped. Every matching row adds its own conflict, so two rows with the same
        // known key give two.
        duplicate_group group;
        for (const field_value& key : keys) {
          if (key_slot.seen(key)) group.conflicts.push_back(conflict(key, key_tag, nullptr));
        }
        if (!group.conflicts.empty()) groups.push_back(std::move(group));
      }
      for (std::size_t u = 0; u < schema.unique_values.size(); ++u) {
        duplicate_group group;
        for (std::size_t r = 0; r < rows.size(); ++r) {
          const field_value value = value_of(r, u);
          if (unique_slots[u].seen(value))
            group.conflicts.push_back(conflict(value, unique_tags[u], &schema.unique_values[u]));
        }
        if (!group.conflicts.empty()) groups.push_back(std::move(group));
      }
    }

    if (schema.has_primary_key) {
      // The last use of the keys, which is why they can be moved out; conflicts found above hold
      // their own copies.
      for (field_value& key : keys) key_slot.record(std::move(key));
    }
    for (std::size_t u = 0; u < schema.unique_values.size(); ++u) {
      for (std::size_t r = 0; r < rows.size(); ++r) unique_slots[u].record(value_of(r, u));
    }
  }
  return groups;
}

}  // namespace veshdlc
