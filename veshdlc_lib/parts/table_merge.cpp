#include "parts/table_merge.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "format/layout.hpp"
#include "parts/row_key.hpp"
#include "parts/table_reader.hpp"

namespace veshdlc {

namespace {

// Distinct keys, each given a place in the order of its first occurrence; a place remembers the
// index of its key's last occurrence. Keys match by field_value's ==, so a NaN matches nothing.
class key_places {
 public:
  static constexpr std::uint32_t npos = UINT32_MAX;

  explicit key_places(const std::vector<field_value>& keys) : keys_(keys) {
    places_.reserve(keys.size());
    last_.reserve(keys.size());
  }

  // Adds keys_[k] as an occurrence of its key.
  void add(std::uint32_t k) {
    const auto [at, added] = places_.try_emplace(&keys_[k], static_cast<std::uint32_t>(last_.size()));
    if (!added) {
      last_[at->second] = k;
      return;
    }
    last_.push_back(k);
    first_.push_back(k);
  }

  // The index of each place's last occurrence, by place.
  const std::vector<std::uint32_t>& last() const { return last_; }
  // The index of each place's first occurrence, by place.
  const std::vector<std::uint32_t>& first() const { return first_; }
  // The key of a place (its first occurrence).
  const field_value& key(std::uint32_t place) const { return keys_[first_[place]]; }

 private:
  // Keys held by their address in keys_ and matched by value.
  struct key_hash {
    std::size_t operator()(const field_value* key) const { return field_value_hash{}(*key); }
  };
  struct key_equal {
    bool operator()(const field_value* a, const field_value* b) const { return *a == *b; }
  };

  const std::vector<field_value>& keys_;
  // Each key's place. The map's nodes are carved from memory_ and freed with it: taken from the heap one
  // by one, they made the merge benchmark 1.08x slower.
  std::pmr::monotonic_buffer_resource memory_;
  std::pmr::unordered_map<const field_value*, std::uint32_t, key_hash, key_equal> places_{&memory_};
  std::vector<std::uint32_t> last_;
  std::vector<std::uint32_t> first_;  // the key that opened each place
};

// The integer a key equals, if any: an integer, a double of integral value in range, a boolean.
std::optional<std::int64_t> equal_integer(const field_value& key) {
  if (const auto* i = key.get_if<std::int64_t>()) return *i;
  if (const bool* b = key.get_if<bool>()) return *b ? 1 : 0;
  if (const double* d = key.get_if<double>()) {
    if (*d >= -0x1p63 && *d < 0x1p63 && std::trunc(*d) == *d) return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

// The integers a key equals, part by part, when it has `parts` of them: the key itself for a
// single field, the parts of a composite key.
bool equal_integers(const field_value& key, bool composite, std::size_t parts, std::int64_t* out) {
  if (!composite) {
    const std::optional<std::int64_t> v = equal_integer(key);
    if (v) out[0] = *v;
    return v.has_value();
  }
  const auto* k = key.get_if<composite_key>();
  if (k == nullptr || k->parts.size() != parts) return false;
  for (std::size_t p = 0; p < parts; ++p) {
    const std::optional<std::int64_t> v = equal_integer(k->parts[p]);
    if (!v) return false;
    out[p] = *v;
  }
  return true;
}

// The merge of a section whose backup rows have keys of integers in strictly increasing order (by
// their parts, for a composite key), as game tables usually do: no two of them share a key, so
// only the mod rows' keys are indexed, and each backup key is looked up among the integers the mod
// rows' keys equal as the rows go by. read_key(i, integers) gives the `parts` integers of backup
// row i's key, or false when that key is not made of integers. Gives the rows collapse_keys would
// give for the backup's keys followed by the mod rows' keys; false, leaving out unfinished, when
// a key of the backup breaks that order.
template <class ReadKey>
bool merge_increasing_keys(std::uint32_t game_rows, std::size_t parts, bool composite,
                           const ReadKey& read_key, const std::vector<mod_row>& mod_rows,
                           const std::vector<field_value>& mod_keys, std::vector<row_ref>& out) {
  key_places places(mod_keys);
  for (std::uint32_t k = 0; k < mod_keys.size(); ++k) places.add(k);
  const std::vector<std::uint32_t>& last = places.last();
  // Open addressing over the keys' integers, by a multiplicative hash.
  // Hand-written: a std::unordered_map here cost a large folder's run 1.3% more instructions, merge/4 1.1x.
  unsigned bits = 4;
  while ((std::size_t{1} << bits) < last.size() * 2) ++bits;
  const std::size_t mask = (std::size_t{1} << bits) - 1;
  auto slot_of = [bits, parts](const std::int64_t* v) {
    std::uint64_t h = 0;
    for (std::size_t p = 0; p < parts; ++p)
      h = (h ^ static_cast<std::uint64_t>(v[p])) * 0x9E3779B97F4A7C15ULL;
    return static_cast<std::size_t>(h >> (64 - bits));
  };
  std::vector<std::int64_t> integers((mask + 1) * parts);
  std::vector<std::uint32_t> place_of(mask + 1, key_places::npos);
  std::vector<std::int64_t> key(parts);
  for (std::uint32_t place = 0; place < last.size(); ++place) {
    if (!equal_integers(places.key(place), composite, parts, key.data())) continue;
    // Keys equal to the same integers are equal to each other, so each list of integers comes once.
    std::size_t at = slot_of(key.data());
    while (place_of[at] != key_places::npos) at = (at + 1) & mask;
    std::copy(key.begin(), key.end(), integers.begin() + static_cast<std::ptrdiff_t>(at * parts));
    place_of[at] = place;
  }

  std::vector<bool> replaced(last.size(), false);
  out.reserve(game_rows + mod_keys.size());
  std::vector<std::int64_t> previous(parts);
  for (std::uint32_t i = 0; i < game_rows; ++i) {
    if (!read_key(i, key.data()) || (i > 0 && key <= previous)) return false;
    std::swap(previous, key);
    const std::int64_t* current = previous.data();
    std::size_t at = slot_of(current);
    while (
        place_of[at] != key_places::npos &&
        !std::equal(current, current + parts, integers.begin() + static_cast<std::ptrdiff_t>(at * parts))) {
      at = (at + 1) & mask;
    }
    const std::uint32_t place = place_of[at];
    if (place == key_places::npos) {
      out.emplace_back(nullptr, i);
    } else {
      out.emplace_back(mod_rows[last[place]], i);
      replaced[place] = true;
    }
  }
  for (std::size_t place = 0; place < replaced.size(); ++place) {
    if (!replaced[place]) out.emplace_back(mod_rows[last[place]], row_ref::no_row);
  }
  return true;
}

// The places among the layout's values of the key fields keys[j] for j in key_fields, when every
// one is a number of an integer code read as an int64 without loss; empty otherwise.
std::vector<std::size_t> plain_integer_key(const section_schema& schema,
                                           const std::vector<std::size_t>& key_fields) {
  std::vector<std::size_t> places;
  const layout& l = *schema.row_layout;
  if (key_fields.empty() || l.places().size() != l.value_count()) return {};
  for (const std::size_t j : key_fields) {
    if (j == std::string::npos || schema.codes[j] != field_code::number) return {};
    const std::size_t i = schema.plan[j].value;
    if (i >= l.places().size()) return {};
    const code_range range = layout_code_range(l.places()[i].code);
    if (range.what != code_range::kind::integer || range.max > static_cast<std::uint64_t>(INT64_MAX)) {
      return {};
    }
    places.push_back(i);
  }
  return places;
}

// How many values a row's key has: one, or for a composite key those of its names that a decoded
// row has (fields as key_fields gives them).
std::size_t key_part_count(const section_schema& schema, const std::vector<std::size_t>& fields) {
  if (!schema.composite_primary_key) return 1;
  return static_cast<std::size_t>(
      std::count_if(fields.begin(), fields.end(), [](std::size_t j) { return j != std::string::npos; }));
}

// The merge of one section whose schema has a primary key: key_of_game_row(i) is the key of the game's
// row i, read_key(i, integers) the integers it equals (false when it is not made of integers).
template <class GameKey, class ReadKey>
std::vector<row_ref> merge_by_key(std::uint32_t game_rows, const section_schema& schema, std::size_t parts,
                                  const GameKey& key_of_game_row, const ReadKey& read_key,
                                  const std::vector<mod_row>& mod_rows) {
  std::vector<row_ref> rows;
  std::vector<field_value> keys;
  keys.reserve(mod_rows.size());
  for (const mod_row& r : mod_rows) keys.push_back(row_key(r, schema));
  if (merge_increasing_keys(game_rows, parts, schema.composite_primary_key, read_key, mod_rows, keys, rows)) {
    return rows;
  }
  rows.clear();

  std::vector<field_value> mod_keys = std::move(keys);
  keys.clear();
  keys.reserve(game_rows + mod_rows.size());
  for (std::uint32_t i = 0; i < game_rows; ++i) keys.push_back(key_of_game_row(i));
  for (field_value& key : mod_keys) keys.push_back(std::move(key));
  // One row per distinct key, at the key's first place, holding the key's last row.
  key_places places(keys);
  for (std::uint32_t k = 0; k < keys.size(); ++k) places.add(k);
  rows.reserve(places.last().size());
  for (std::size_t place = 0; place < places.last().size(); ++place) {
    const std::uint32_t k = places.last()[place];
    const std::uint32_t first = places.first()[place];
    if (k < game_rows) {
      rows.emplace_back(nullptr, k);
    } else {
      rows.emplace_back(mod_rows[k - game_rows], first < game_rows ? first : row_ref::no_row);
    }
  }
  return rows;
}

// Every game row in order, then every mod row: a section whose schema has no primary key.
std::vector<row_ref> appended(std::uint32_t game_rows, const std::vector<mod_row>& mod_rows) {
  std::vector<row_ref> rows;
  rows.reserve(game_rows + mod_rows.size());
  for (std::uint32_t i = 0; i < game_rows; ++i) rows.emplace_back(nullptr, i);
  for (const mod_row& r : mod_rows) rows.emplace_back(r, row_ref::no_row);
  return rows;
}

}  // namespace

std::vector<merged_section> merge_table(const raw_table& table, const mod_row_map& mod_rows) {
  std::vector<merged_section> merged;
  merged.reserve(table.sections.size());
  std::vector<field_value> raw;
  for (const raw_section& section : table.sections) {
    merged_section& m = merged.emplace_back();
    m.raw = &section;
    const auto mods = mod_rows.find(section.name);
    if (mods == mod_rows.end()) continue;
    m.merged = true;
    if (section.count == 0 && mods->second.empty()) continue;  // nothing to merge, nor a schema to trust
    const std::vector<mod_row> rows = mods->second.all();

    const section_schema& schema = *section.schema;
    if (!schema.has_primary_key) {
      m.rows = appended(section.count, rows);
      continue;
    }

    // The keys of the backup's rows, decoded field by field, as row_key gives them for the decoded rows.
    const std::vector<std::size_t> fields = key_fields(schema);
    const row_decoder decoder(table.file, schema);
    auto key_of_game_row = [&](std::uint32_t i) {
      return row_key(decoder, schema, fields, section.row_bytes(i), raw);
    };
    const std::vector<std::size_t> key_parts =
        schema.composite_primary_key || fields.empty() ? fields : std::vector<std::size_t>{fields.front()};
    // Keys of integer codes are read straight from the row's bytes; others are decoded.
    const std::vector<std::size_t> integer_places = plain_integer_key(schema, key_parts);
    const layout& row_layout = *schema.row_layout;
    const std::size_t parts = key_part_count(schema, fields);
    // Where a little-endian layout holds them, with one load each.
    std::vector<integer_slot> key_slots;
    for (const std::size_t place : integer_places)
      key_slots.push_back(layout_integer_slot(row_layout, place));
    const bool slots_read = std::all_of(key_slots.begin(), key_slots.end(),
                                        [](const integer_slot& slot) { return slot.width != 0; });
    auto read_key = [&](std::uint32_t i, std::int64_t* integers) {
      if (integer_places.empty())
        return equal_integers(key_of_game_row(i), schema.composite_primary_key, parts, integers);
      const std::string_view bytes = section.row_bytes(i);
      for (std::size_t p = 0; p < parts; ++p) {
        if (slots_read) {
          integers[p] = read_slot(bytes.data(), key_slots[p]);
        } else {
          layout_unpack_integer_at(row_layout, bytes, integer_places[p], integers[p]);
        }
      }
      return true;
    };
    m.rows = merge_by_key(section.count, schema, parts, key_of_game_row, read_key, rows);
  }
  return merged;
}

void merge_table(table_data& table, const mod_row_map& mod_rows) {
  for (table_section& section : table.sections) {
    const auto mods = mod_rows.find(section.name);
    if (mods == mod_rows.end()) continue;
    const std::vector<mod_row> rows = mods->second.all();
    const auto game_rows = static_cast<std::uint32_t>(section.rows.size());
    std::vector<row_ref> refs;
    if (section.schema == nullptr || !section.schema->has_primary_key) {
      refs = appended(game_rows, rows);
    } else {
      const section_schema& schema = *section.schema;
      auto key_of_game_row = [&](std::uint32_t i) { return row_key(*section.rows[i], schema); };
      const std::size_t parts = key_part_count(schema, key_fields(schema));
      auto read_key = [&](std::uint32_t i, std::int64_t* integers) {
        return equal_integers(key_of_game_row(i), schema.composite_primary_key, parts, integers);
      };
      refs = merge_by_key(game_rows, schema, parts, key_of_game_row, read_key, rows);
    }
    // The decoded view holds the mod rows it keeps as rows of its own.
    std::vector<const row*> merged;
    merged.reserve(refs.size());
    for (const row_ref& ref : refs) {
      merged.push_back(ref.mod == nullptr ? section.rows[ref.index]
                                          : &section.mod_rows.emplace_back(row_of(ref.mod_row_of())));
    }
    section.rows = std::move(merged);
  }
}

}  // namespace veshdlc
