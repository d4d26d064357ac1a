#include "parts/field_merge.hpp"

#include <algorithm>
#include <unordered_map>

#include "base/platform.hpp"
#include "format/game_files.hpp"
#include "format/json_reader.hpp"
#include "format/json_writer.hpp"
#include "format/layout.hpp"
#include "parts/image_builder.hpp"
#include "parts/row_key.hpp"
#include "parts/table_reader.hpp"

namespace veshdlc {

namespace {

constexpr std::uint32_t kNoRow = UINT32_MAX;

using stored = std::optional<std::string>;

// Two stored values are the same when the table can store both and stores them alike.
bool same(const stored& a, const stored& b) {
  return a && b && *a == *b;
}

// A field's value as the table stores it, for comparing: a number as its layout code packs it, a
// string as its bytes, an array as its elements at their width; nothing when the table cannot
// store the value (the run would refuse it) or the field has a code that is none of n, t, a, b.
class stored_form {
 public:
  explicit stored_form(const section_schema& schema) : schema_(schema) {
    const layout& l = *schema.row_layout;
    layout_value_codes codes(l);
    const std::string order(1, l.big_endian() ? '>' : '<');
    for (std::size_t k = 0; k < schema.keys.size(); ++k) {
      const bool number = k < schema.plan.size() && schema.plan[k].code == field_code::number;
      numbers_.push_back(number ? std::optional<layout>(layout(order + codes.at(schema.plan[k].value)))
                                : std::nullopt);
    }
  }

  // Whether values of field k are compared (its code is one of n, t, a, b).
  bool compared(std::size_t k) const {
    return k < schema_.plan.size() && schema_.plan[k].code != field_code::other;
  }

  stored of(std::size_t k, const field_value& v) const {
    if (!compared(k)) return std::nullopt;
    const field_code code = schema_.plan[k].code;
    if (code == field_code::number) {
      std::string out;
      try {
        layout_pack(*numbers_[k], {v}, out);
      } catch (const layout_error&) {
        return std::nullopt;
      }
      return out;
    }
    if (code == field_code::text) {
      const auto* s = v.get_if<std::string>();
      return s != nullptr ? stored(*s) : std::nullopt;
    }
    return elements(v, element_width(code));
  }

  // Field k of a game row: the value decoded into value, and the bytes the row holds for a number.
  stored of_game(const row_decoder& decoder, std::string_view bytes, std::size_t k,
                 field_value& value) const {
    if (!compared(k)) return std::nullopt;
    value = decoder.decode_field(bytes, k, raw_);
    const layout& l = *schema_.row_layout;
    if (schema_.plan[k].code != field_code::number || l.places().empty()) return of(k, value);
    const value_place& place = l.places()[schema_.plan[k].value];
    return std::string(bytes.substr(place.offset, place.length));
  }

  // Whether a game value, written as JSON and read back, is stored as the game row stores it.
  bool carried_exactly(std::size_t k, const field_value& value, const stored& game) const {
    if (!compared(k) || schema_.plan[k].code != field_code::number) return true;
    const json_parse_result parsed = parse_mod_json(json_text(value));
    return parsed.value && same(of(k, *parsed.value), game);
  }

 private:
  // An array's elements as the writer stores them: integers (true and false as 1 and 0) that fit
  // the width, little-endian.
  static stored elements(const field_value& v, std::size_t width) {
    const auto* list = v.get_if<value_list>();
    if (list == nullptr) return std::nullopt;
    const std::uint64_t limit = layout_code_range(unsigned_code(width)).max;
    std::string out;
    for (const field_value& e : *list) {
      std::uint64_t n = 0;
      if (const auto* i = e.get_if<std::int64_t>()) {
        if (*i < 0) return std::nullopt;
        n = static_cast<std::uint64_t>(*i);
      } else if (const bool* b = e.get_if<bool>()) {
        n = *b ? 1 : 0;
      } else {
        return std::nullopt;
      }
      if (n > limit) return std::nullopt;
      for (std::size_t byte = 0; byte < width; ++byte) out += static_cast<char>((n >> (8 * byte)) & 0xFF);
    }
    return out;
  }

  const section_schema& schema_;
  std::vector<std::optional<layout>> numbers_;  // by field: a layout of the number field's code alone
  mutable std::vector<field_value> raw_;
};

// The value of field k (of the schema's keys) in a mod row.
field_value value_of(const mod_row& r, std::size_t k, const section_schema& schema) {
  if (r.rows->same_names(&schema.keys)) return r.value(k);
  const std::size_t at = r.rows->field_index(schema.keys[k]);
  return at == mod_rows::npos ? field_value() : r.value(at);
}

// A merged row in one table, with the value the table stores for each field.
struct table_row {
  patch_row row;
  std::vector<stored> forms;
};

// A key that two or more mod files give in a section.
struct candidate {
  field_value key;
  std::vector<mod_row> rows;  // the key's last row in each mod file that gives it, in loading order
  std::size_t first_mod = 0;  // the place of its first mod row among the section's
  std::size_t position = 0;   // where the run writes it in the first table
  // Its merged row in each table that holds the section, in the order the tables come.
  struct in_table {
    std::string table;
    const stored_form* form = nullptr;  // how the table's layout stores the section's values
    table_row merged;
  };
  std::vector<in_table> tables;
  bool left_out = false;
  std::vector<field_conflict> conflicts;
};

struct section_state {
  std::string name;
  const section_schema* schema = nullptr;
  std::string first_table;
  std::vector<candidate> candidates;
  std::unordered_map<field_value, std::size_t, field_value_hash> by_key;
};

// The keys of a section that two or more mod files give.
void find_candidates(section_state& s, const mod_row_list& list) {
  std::vector<candidate> all;
  std::unordered_map<field_value, std::size_t, field_value_hash> index;
  std::size_t n = 0;
  for (const mod_row& r : list.all()) {
    field_value key = row_key(r, *s.schema);
    const auto [at, added] = index.try_emplace(key, all.size());
    if (added) {
      all.emplace_back();
      all.back().key = std::move(key);
      all.back().first_mod = n;
    }
    candidate& c = all[at->second];
    if (!c.rows.empty() && c.rows.back().source() == r.source()) {
      c.rows.back() = r;  // a later row of the same file counts
    } else {
      c.rows.push_back(r);
    }
    ++n;
  }
  for (candidate& c : all) {
    if (c.rows.size() < 2) continue;
    s.by_key.emplace(c.key, s.candidates.size());
    s.candidates.push_back(std::move(c));
  }
}

// The merge of one key in a table: the game row's fields (game_row, or kNoRow when the game lacks
// the key) with those the mod files change, and the fields they change to different values.
table_row merge_key(const candidate& c, std::uint32_t game_row, const raw_section& section,
                    const row_decoder& decoder, const stored_form& form, const std::string& table_name,
                    std::vector<field_conflict>& conflicts) {
  const section_schema& schema = *section.schema;
  table_row out;
  out.row.key = c.key;
  const mod_row& last = c.rows.back();
  for (std::size_t k = 0; k < schema.keys.size(); ++k) {
    if (game_row == kNoRow || !form.compared(k)) {
      out.row.values.push_back(value_of(last, k, schema));
      out.row.origins.push_back(last.source());
      out.forms.push_back(form.of(k, out.row.values.back()));
      continue;
    }
    field_value game_value;
    stored game = form.of_game(decoder, section.row_bytes(game_row), k, game_value);
    std::vector<field_change> changes;
    std::vector<stored> forms;
    for (const mod_row& r : c.rows) {
      field_value v = value_of(r, k, schema);
      stored s = form.of(k, v);
      if (same(s, game)) continue;
      changes.push_back({r.source(), std::move(v)});
      forms.push_back(std::move(s));
    }
    if (changes.empty()) {
      out.row.values.push_back(std::move(game_value));
      out.row.origins.push_back(kFromGame);
      out.forms.push_back(std::move(game));
      continue;
    }
    out.row.values.push_back(changes.back().value);
    out.row.origins.push_back(changes.back().mod);
    out.forms.push_back(forms.back());
    if (std::any_of(forms.begin(), forms.end(), [&](const stored& s) { return !same(s, forms.front()); })) {
      const std::uint32_t kept = changes.back().mod;
      conflicts.push_back({table_name, section.name, c.key, schema.keys[k], std::move(changes), kept});
    }
  }
  return out;
}

// What the writer would say of the merged row's values in the table; nothing when it takes them.
std::optional<problem> refusal(const std::string& table_name, const raw_section& section,
                               const patch_row& r) {
  const section_schema& schema = *section.schema;
  mod_rows rows(&schema.keys);
  rows.add_row();
  for (std::size_t k = 0; k < schema.keys.size(); ++k) {
    const std::size_t width = k < schema.codes.size() ? element_width(schema.codes[k]) : 0;
    rows.set(0, k, field_value(r.values[k]), width);
  }
  return mod_row_problem(table_name, section.name, 0, mod_row{&rows, 0}, schema);
}

left_out_row left_out_as(left_out_kind kind, const std::string& table, const std::string& section,
                         const field_value& key, const std::string& field,
                         const std::string& other_table = "") {
  left_out_row why;
  why.kind = kind;
  why.table = table;
  why.section = section;
  why.key = key;
  why.field = field;
  why.other_table = other_table;
  return why;
}

}  // namespace

bool is_patch_name(std::string_view name) {
  return name_has_suffix(name, kPatchEnding);
}

std::string patch_name(const std::vector<std::string>& mod_files) {
  const std::string* last = nullptr;
  for (const std::string& name : mod_files) {
    if (!is_patch_name(name)) last = &name;
  }
  if (last == nullptr || *last <= kPatchEnding || last->size() < kModFileSuffix.size()) {
    return std::string(kPatchEnding);
  }
  std::string name = *last;
  name.insert(name.size() - kModFileSuffix.size(), "~merged_patch");
  return name;
}

std::size_t field_merge_result::row_count() const {
  std::size_t n = 0;
  for (const patch_section& s : sections) n += s.rows.size();
  return n;
}

struct field_merge::state {
  void leave_out(candidate& c, left_out_row why) {
    c.left_out = true;
    left_out.push_back(std::move(why));
  }

  // A section the run writes in a table, with rows from mod files; s is new or met in an earlier table.
  void merge_section(section_state& s, const std::string& table_name, const raw_table& table,
                     const raw_section& section, const mod_row_list& rows) {
    const section_schema& schema = *section.schema;
    const bool first = s.schema == nullptr;
    if (first) {
      s.schema = &schema;
      s.first_table = table_name;
      find_candidates(s, rows);
    }
    if (s.candidates.empty()) return;
    if (!first && (schema.keys != s.schema->keys || schema.primary_key != s.schema->primary_key ||
                   schema.composite_primary_key != s.schema->composite_primary_key)) {
      // Other fields or another key: the rows cannot be the same.
      for (candidate& c : s.candidates) {
        if (!c.left_out)
          leave_out(c,
                    left_out_as(left_out_kind::tables_differ, table_name, s.name, c.key, "", s.first_table));
      }
      return;
    }
    const std::vector<std::uint32_t> game_rows = last_game_rows(s, table, section, first);
    const row_decoder decoder(table.file, schema);
    std::unique_ptr<stored_form>& form = forms[&schema];
    if (form == nullptr) form = std::make_unique<stored_form>(schema);
    for (std::size_t i = 0; i < s.candidates.size(); ++i) {
      candidate& c = s.candidates[i];
      if (c.left_out) continue;
      table_row m = merge_key(c, game_rows[i], section, decoder, *form, table_name, c.conflicts);
      if (std::optional<left_out_row> why = judge(s, c, m, *form, table_name, section)) {
        leave_out(c, std::move(*why));
      } else {
        c.tables.push_back({table_name, form.get(), std::move(m)});
      }
    }
  }

  // The last game row of each candidate's key (kNoRow when the game lacks it); in the section's
  // first table, each candidate's place among the rows the run writes too.
  std::vector<std::uint32_t> last_game_rows(section_state& s, const raw_table& table,
                                            const raw_section& section, bool first) {
    const section_schema& schema = *section.schema;
    std::vector<std::uint32_t> last(s.candidates.size(), kNoRow);
    std::vector<std::uint32_t> first_row(s.candidates.size(), kNoRow);
    const row_decoder decoder(table.file, schema);
    const std::vector<std::size_t> fields = key_fields(schema);
    std::vector<field_value> raw;
    for (std::uint32_t r = 0; r < section.count; ++r) {
      const auto found = s.by_key.find(row_key(decoder, schema, fields, section.row_bytes(r), raw));
      if (found == s.by_key.end()) continue;
      if (first_row[found->second] == kNoRow) first_row[found->second] = r;
      last[found->second] = r;
    }
    if (first) {
      for (std::size_t i = 0; i < s.candidates.size(); ++i) {
        candidate& c = s.candidates[i];
        c.position = first_row[i] != kNoRow ? first_row[i] : section.count + c.first_mod;
      }
    }
    return last;
  }

  // Why the merged row m of candidate c cannot be the patch's in this table, if it cannot.
  std::optional<left_out_row> judge(const section_state& s, const candidate& c, const table_row& m,
                                    const stored_form& form, const std::string& table_name,
                                    const raw_section& section) {
    const section_schema& schema = *section.schema;
    for (std::size_t k = 0; k < schema.keys.size(); ++k) {
      if (m.row.origins[k] == kFromGame && !form.carried_exactly(k, m.row.values[k], m.forms[k])) {
        return left_out_as(left_out_kind::inexact_value, table_name, s.name, c.key, schema.keys[k]);
      }
    }
    if (std::optional<problem> p = refusal(table_name, section, m.row)) {
      left_out_row why = left_out_as(left_out_kind::refused_value, table_name, s.name, c.key, p->field);
      for (std::size_t k = 0; k < schema.keys.size(); ++k) {
        if (schema.keys[k] == p->field) why.mod = m.row.origins[k];
      }
      why.refusal = std::move(p);
      return why;
    }
    return std::nullopt;
  }

  // The first of a candidate's merged rows that, written to each table holding its section, stores
  // what that table's merge gives; nothing, and c left out, when none does.
  const patch_row* chosen_row(const section_state& s, candidate& c) {
    // The first table and field at which a row fails, for the reason of one that none passes.
    std::size_t failed_table = 0;
    std::size_t failed_field = 0;
    for (std::size_t j = 0; j < c.tables.size(); ++j) {
      const patch_row& row = c.tables[j].merged.row;
      bool fits = true;
      for (std::size_t i = 0; i < c.tables.size() && fits; ++i) {
        const candidate::in_table& t = c.tables[i];
        for (std::size_t k = 0; k < row.values.size() && fits; ++k) {
          fits = same(t.form->of(k, row.values[k]), t.merged.forms[k]);
          if (!fits && j == 0) {
            failed_table = i;
            failed_field = k;
          }
        }
      }
      if (fits) return &row;
    }
    if (!c.tables.empty()) {
      leave_out(c, left_out_as(left_out_kind::tables_differ, c.tables[failed_table].table, s.name, c.key,
                               s.schema->keys[failed_field], c.tables.front().table));
    }
    return nullptr;
  }

  std::vector<std::unique_ptr<section_state>> sections;  // in the order the tables meet them
  std::unordered_map<const section_schema*, std::unique_ptr<stored_form>> forms;
  std::unordered_map<std::string, section_state*> by_name;
  std::vector<left_out_row> left_out;
};

field_merge::field_merge() : state_(std::make_unique<state>()) {}

field_merge::~field_merge() = default;

void field_merge::add_table(const std::string& table_name, const raw_table& table,
                            const mod_row_map& mod_rows) {
  for (const raw_section& section : table.sections) {
    if (section.schema == nullptr || !section.schema->has_primary_key) continue;
    const auto rows = mod_rows.find(section.name);
    if (rows == mod_rows.end() || rows->second.size() < 2) continue;
    section_state*& s = state_->by_name[section.name];
    if (s == nullptr) {
      s = state_->sections.emplace_back(std::make_unique<section_state>()).get();
      s->name = section.name;
    }
    state_->merge_section(*s, table_name, table, section, rows->second);
  }
}

field_merge_result field_merge::finish() {
  field_merge_result result;
  for (const std::unique_ptr<section_state>& s : state_->sections) {
    std::vector<candidate*> placed;
    for (candidate& c : s->candidates) placed.push_back(&c);
    std::stable_sort(placed.begin(), placed.end(),
                     [](const candidate* a, const candidate* b) { return a->position < b->position; });
    patch_section section{s->name, s->schema, {}};
    for (candidate* c : placed) {
      if (c->left_out) continue;
      const patch_row* row = state_->chosen_row(*s, *c);
      if (row == nullptr) continue;
      section.rows.push_back(*row);
      for (field_conflict& conflict : c->conflicts) result.conflicts.push_back(std::move(conflict));
    }
    if (!section.rows.empty()) result.sections.push_back(std::move(section));
  }
  result.left_out = std::move(state_->left_out);
  return result;
}

std::string patch_text(const field_merge_result& merged) {
  std::vector<object_member> sections;
  for (const patch_section& s : merged.sections) {
    value_list rows;
    for (const patch_row& r : s.rows) {
      std::vector<object_member> fields;
      for (std::size_t k = 0; k < r.values.size(); ++k) fields.push_back({s.schema->keys[k], r.values[k]});
      rows.emplace_back(json_object(std::move(fields)));
    }
    sections.push_back({s.name, field_value(std::move(rows))});
  }
  return json_text(field_value(json_object(std::move(sections)))) + "\n";
}

}  // namespace veshdlc
