// Schema drafts inferred from tables, measured against tables whose schemas are known: crafted
// sections that are hard to tell apart, random games laid out as the golden folders' tables are,
// and the golden folders themselves; and the safety of a confident draft: rebuilt with it, a
// table keeps its rows as the true schema reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_io.hpp"
#include "format/json_reader.hpp"
#include "format/schema_catalogue.hpp"
#include "format/table_format.hpp"
#include "parts/image_builder.hpp"
#include "parts/inference_tables.hpp"
#include "parts/schema_inference.hpp"
#include "parts/table_merge.hpp"
#include "parts/table_reader.hpp"
#include "run/console_dialogue.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

constexpr double kThreshold = 0.95;
// Of the drafts of high confidence, the share that must hold up (see holds_up). Before number
// fields were called guessed wherever the rows do not force their widths, 350 of 757 did on the
// generated tables.
constexpr double kHighHoldsUp = 0.98;

struct table_file {
  std::string name;
  std::string bytes;
};

using section_key = std::pair<std::string, std::uint32_t>;

bool any_section(const std::string&, std::uint32_t) {
  return true;
}

schema_inference infer(const std::vector<table_file>& files) {
  std::vector<inference_table> tables;
  for (const table_file& f : files) tables.push_back({f.name, f.bytes});
  return infer_schemas(tables, any_section);
}

// The file's directory; not ok when it cannot be read whole.
directory_read directory_of(std::string_view bytes) {
  try {
    return read_directory(bytes);
  } catch (const table_format_error&) {
    return {};
  }
}

const section_draft* find_draft(const schema_inference& result, const std::string& section,
                                std::uint32_t length) {
  for (const section_draft& d : result.drafts) {
    if (d.section == section && d.entry_length == length) return &d;
  }
  return nullptr;
}

std::set<pointer_field> draft_pointers(const section_draft& d) {
  std::set<pointer_field> out;
  for (const draft_field& f : d.fields) {
    if (f.kind == 'n') continue;
    const bool array = f.kind == 'a' || f.kind == 'b';
    out.insert({f.kind, f.position, f.width, array ? f.count_position : 0, array ? f.count_width : 0});
  }
  return out;
}

std::string describe(const std::set<pointer_field>& fields) {
  std::string text = "{";
  for (const pointer_field& f : fields) {
    if (text.size() > 1) text += ", ";
    text += std::string(1, f.kind) + "@" + std::to_string(f.position) + "/" + std::to_string(f.width);
    if (f.kind != 't') text += "+" + std::to_string(f.count_position) + "/" + std::to_string(f.count_width);
  }
  return text + "}";
}

// The string and array fields of a usable schema, from where its layout puts their values.
std::set<pointer_field> schema_pointers(const section_schema& schema) {
  std::set<pointer_field> out;
  const std::vector<value_place>& places = schema.row_layout->places();
  for (const field_place& p : schema.plan) {
    if (p.code == field_code::text) {
      out.insert({'t', places[p.value].offset, places[p.value].length, 0, 0});
    } else if (is_array(p.code)) {
      out.insert({p.code == field_code::array32 ? 'a' : 'b', places[p.value].offset, places[p.value].length,
                  places[p.value + 1].offset, places[p.value + 1].length});
    }
  }
  return out;
}

// Whether a catalogue's schema for the pair can stand as the truth: its members can be used, and
// its layout takes exactly the entry length and gives each value a place. Whether it reads the
// rows is for sound_sections to say.
const section_schema* usable_truth(const schema_catalogue& catalogue, const std::string& section,
                                   std::uint32_t length) {
  const section_schema* s = catalogue.find(section, length);
  if (s == nullptr || !s->present || !s->problem.empty() || !s->row_layout ||
      s->row_layout->size() != length || s->row_layout->places().size() != s->row_layout->value_count()) {
    return nullptr;
  }
  return s;
}

// ---- The measurement ----

struct measurement {
  std::size_t sections = 0;  // with 2 or more rows and a usable truth
  std::size_t matched = 0;
  std::size_t excluded = 0;  // a truth that is not usable, or does not read every file's rows
  std::size_t high = 0;
  std::size_t high_matched = 0;
  std::size_t high_holding = 0;  // drafts of high confidence that hold up
  std::map<std::string, std::size_t> misses;  // by cause
  std::vector<std::string> examples;
  std::vector<std::string> wrong_high;  // drafts of high confidence that do not hold up

  double share() const {
    return sections == 0 ? 0.0 : static_cast<double>(matched) / static_cast<double>(sections);
  }
  std::size_t numbers = 0;       // number fields of the drafts
  std::size_t true_numbers = 0;  // of them, at the place and of the width of one of the truth's

  // Counts a draft's number fields, and whether it holds up when it is of high confidence.
  void count_draft(const std::string& what, const section_draft& d, const section_schema& truth);

  double high_share() const {
    return high == 0 ? 0.0 : static_cast<double>(high_holding) / static_cast<double>(high);
  }

  void print(const std::string& what) const {
    std::cout << "[ figures  ] " << what << ": " << matched << " of " << sections
              << " sections with 2 or more rows have the true string and array fields (share " << share()
              << "); " << excluded << " left out (no usable true schema); " << high
              << " drafts of high confidence, " << high_matched << " of them right; " << high_holding
              << " of them hold up (share " << high_share() << "); " << true_numbers << " of " << numbers
              << " number fields have the place and width of a true value\n";
    for (const auto& [cause, n] : misses) std::cout << "[ figures  ]   missed: " << n << " " << cause << "\n";
    for (std::size_t i = 0; i < examples.size() && i < 8; ++i)
      std::cout << "[ figures  ]   e.g. " << examples[i] << "\n";
    for (const std::string& w : wrong_high) std::cout << "[ figures  ]   high, does not hold up: " << w << "\n";
  }
};

// Whether reading width_b bytes at position gives, in every row, the value that width_a bytes hold.
bool same_in_every_row(const std::vector<std::string_view>& rows, std::uint32_t position,
                       std::uint32_t width_a, std::uint32_t width_b) {
  for (std::string_view row : rows) {
    if (position + std::max(width_a, width_b) > row.size()) return false;
    for (std::uint32_t i = std::min(width_a, width_b); i < std::max(width_a, width_b); ++i) {
      if (row[position + i] != '\0') return false;
    }
  }
  return true;
}

// The byte position and width of each of the truth's values that belongs to no string or array field.
std::set<std::pair<std::uint32_t, std::uint32_t>> true_number_places(const section_schema& truth) {
  const std::vector<value_place>& places = truth.row_layout->places();
  std::set<std::pair<std::uint32_t, std::uint32_t>> numbers;
  for (const field_place& p : truth.plan) {
    if (p.code != field_code::text && !is_array(p.code)) {
      for (std::size_t v = p.value; v < p.value + p.count; ++v)
        numbers.insert({places[v].offset, places[v].length});
    }
  }
  return numbers;
}

// Whether a draft holds up against the true schema: each of its fields that guessed_widths does not
// list is one of the truth's, up to its name: a string or array field with the same offset, count
// and widths; a number at the byte position and of the width of one of the truth's values that
// belongs to no string or array field (of any number type: whether a number is signed, a float or
// a boolean is the author's to say); or a number that lies in the truth's pad bytes only, which it
// reads and writes as they are. A draft that lists no field must therefore be the truth but for
// names, number types and pad bytes. Returns "" when it holds up, else the first field that does not.
std::string holds_up(const section_draft& draft, const section_schema& truth) {
  const std::set<pointer_field> pointers = schema_pointers(truth);
  const std::vector<value_place>& places = truth.row_layout->places();
  const std::set<std::pair<std::uint32_t, std::uint32_t>> numbers = true_number_places(truth);
  for (const draft_field& f : draft.fields) {
    if (f.width_guessed) continue;
    if (f.kind != 'n') {
      const bool array = f.kind != 't';
      const pointer_field p{f.kind, f.position, f.width, array ? f.count_position : 0,
                            array ? f.count_width : 0};
      if (pointers.count(p) == 0) return f.name;
      continue;
    }
    if (numbers.count({f.position, f.width}) != 0) continue;
    const bool in_pad = std::none_of(places.begin(), places.end(), [&f](const value_place& v) {
      return v.offset < f.position + f.width && f.position < v.offset + v.length;
    });
    if (!in_pad) return f.name;
  }
  return "";
}

void measurement::count_draft(const std::string& what, const section_draft& d, const section_schema& truth) {
  const std::set<std::pair<std::uint32_t, std::uint32_t>> places = true_number_places(truth);
  for (const draft_field& f : d.fields) {
    if (f.kind != 'n') continue;
    ++numbers;
    true_numbers += places.count({f.position, f.width});
  }
  if (d.confidence != draft_confidence::high) return;
  const std::string wrong = holds_up(d, truth);
  high_holding += wrong.empty() ? 1 : 0;
  if (!wrong.empty() && wrong_high.size() < 8)
    wrong_high.push_back(what + ": " + wrong + " in " + d.layout + ", true " + truth.layout_text);
}

// The first reason the draft's fields differ from the truth's, or "" when they are equal.
std::string miss_cause(const std::set<pointer_field>& truth, const std::set<pointer_field>& drafted,
                       const std::set<std::uint32_t>& empty_arrays, const std::set<std::uint32_t>& guessed,
                       const std::vector<std::string_view>& rows) {
  if (truth == drafted) return "";
  for (const pointer_field& t : truth) {
    if (drafted.count(t) != 0) continue;
    const pointer_field* same_place = nullptr;
    const pointer_field* overlapping = nullptr;
    for (const pointer_field& d : drafted) {
      if (d.position == t.position) same_place = &d;
      if (d.position < t.position + t.width && t.position < d.position + d.width) overlapping = &d;
    }
    if (same_place == nullptr && empty_arrays.count(t.position) != 0)
      return "array whose count is 0 in every row";
    if (same_place != nullptr && same_place->kind == t.kind) {
      // Both widths read the same offsets and counts when the wider one's high bytes are zero in
      // every row: nothing in the tables tells them apart. The draft may say that it guessed.
      const std::string said = guessed.count(t.position) != 0 ? ", the draft says it guessed" : "";
      if (same_place->width != t.width) {
        return (same_in_every_row(rows, t.position, t.width, same_place->width)
                    ? "offset width differs (the rows fit both widths" + said + ")"
                    : "offset width differs (the draft's width reads other offsets" + said + ")");
      }
      if (same_place->count_position != t.count_position) return "count place differs" + said;
      return (same_in_every_row(rows, t.count_position, t.count_width, same_place->count_width)
                  ? "count width differs (the rows fit both widths" + said + ")"
                  : "count width differs (the draft's width reads other counts" + said + ")");
    }
    if (same_place != nullptr) {
      return std::string("'") + t.kind + "' field taken as '" + same_place->kind + "'";
    }
    if (overlapping != nullptr) return "field found at another byte position";
    return std::string("'") + t.kind + "' field taken as numbers";
  }
  for (const pointer_field& d : drafted) {
    if (truth.count(d) == 0) return std::string("numbers taken as a '") + d.kind + "' field";
  }
  return "?";
}

// Measures the drafts made from files against the truth catalogue. A (section, entry length)
// counts when the truth reads its rows in every file where it occurs and those rows number 2 or more.
void measure(const std::string& where, const std::vector<table_file>& files, const schema_catalogue& truth,
             const schema_inference& result, measurement& m) {
  struct pair_facts {
    std::uint64_t rows = 0;
    bool sound = true;
    std::set<std::uint32_t> filled;           // array offsets with a count above 0 in some row
    std::vector<std::string_view> row_bytes;  // where the truth reads them
  };
  std::map<section_key, pair_facts> pairs;
  std::vector<section_key> order;
  for (const table_file& f : files) {
    const directory_read d = directory_of(f.bytes);
    if (d.status != directory_status::ok) continue;
    const std::vector<bool> sound = sound_sections(f.bytes, truth);
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
      const directory_entry& e = d.entries[i];
      const section_key key{e.name, e.entry_length};
      if (pairs.count(key) == 0) order.push_back(key);
      pair_facts& facts = pairs[key];
      facts.rows += e.num_entries;
      const section_schema* s = usable_truth(truth, e.name, e.entry_length);
      if (s == nullptr || (e.num_entries > 0 && (i >= sound.size() || !sound[i]))) {
        facts.sound = false;
        continue;
      }
      const layout& l = *s->row_layout;
      const std::size_t first = facts.row_bytes.size();
      for (std::uint32_t r = 0; r < e.num_entries; ++r) {
        facts.row_bytes.push_back(std::string_view(f.bytes).substr(
            e.start_offset + static_cast<std::size_t>(r) * e.entry_length, e.entry_length));
      }
      for (const field_place& p : s->plan) {
        if (!is_array(p.code)) continue;
        for (std::size_t r = first; r < facts.row_bytes.size(); ++r) {
          std::int64_t count = 0;
          if (layout_unpack_integer_at(l, facts.row_bytes[r], p.value + 1, count) && count > 0) {
            facts.filled.insert(l.places()[p.value].offset);
          }
        }
      }
    }
  }
  for (const section_key& key : order) {
    const pair_facts& facts = pairs[key];
    if (facts.rows < 2) continue;
    const section_schema* s = usable_truth(truth, key.first, key.second);
    if (!facts.sound || s == nullptr) {
      ++m.excluded;
      continue;
    }
    ++m.sections;
    const std::set<pointer_field> want = schema_pointers(*s);
    std::set<std::uint32_t> empty_arrays;
    for (const pointer_field& p : want) {
      if (p.kind != 't' && facts.filled.count(p.position) == 0) empty_arrays.insert(p.position);
    }
    const section_draft* d = find_draft(result, key.first, key.second);
    const std::set<pointer_field> got = d != nullptr ? draft_pointers(*d) : std::set<pointer_field>{};
    std::set<std::uint32_t> guessed;
    if (d != nullptr) {
      for (const draft_field& f : d->fields) {
        if (f.width_guessed) guessed.insert(f.position);
      }
    }
    const std::string cause =
        d == nullptr ? "no draft at all" : miss_cause(want, got, empty_arrays, guessed, facts.row_bytes);
    const bool high = d != nullptr && d->confidence == draft_confidence::high;
    m.high += high ? 1 : 0;
    if (d != nullptr) m.count_draft(where + " " + key.first + "/" + std::to_string(key.second), *d, *s);
    if (cause.empty()) {
      ++m.matched;
      m.high_matched += high ? 1 : 0;
      continue;
    }
    ++m.misses[cause];
    m.examples.push_back(where + " " + key.first + "/" + std::to_string(key.second) + ": " + cause +
                         "; true " + describe(want) + ", drafted " + describe(got) +
                         (d != nullptr ? std::string(" (") + confidence_name(d->confidence) + ")" : ""));
  }
}

schema_catalogue load_catalogue(const field_value& document) {
  schema_catalogue catalogue;
  const std::optional<std::string> fault = catalogue.load(document);
  EXPECT_FALSE(fault.has_value()) << *fault;
  return catalogue;
}

// Every draft, as draft_catalogue writes it, is a schema the installer can use, whose layout takes
// exactly its entry length and whose fields are where the draft says.
void expect_catalogue_usable(const std::string& where, const schema_inference& result) {
  const schema_catalogue catalogue = load_catalogue(draft_catalogue(result.drafts));
  for (const section_draft& d : result.drafts) {
    SCOPED_TRACE(where + " " + d.section + "/" + std::to_string(d.entry_length));
    const section_schema* s = catalogue.find(d.section, d.entry_length);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->present);
    EXPECT_EQ(s->problem, "");
    EXPECT_EQ(s->layout_problem, "");
    EXPECT_EQ(s->key_problem, "");
    ASSERT_EQ(usable_truth(catalogue, d.section, d.entry_length), s) << d.layout;
    EXPECT_EQ(describe(schema_pointers(*s)), describe(draft_pointers(d))) << d.layout;
  }
}

// What the rows alone can decide: drafts that know the true string and array fields, except the
// arrays whose count is 0 in every row, and read each offset and count as 4 bytes wherever the
// rows fit that width (else 2, 8, 1). Their misses are the widths nothing in the tables tells.
schema_inference width_blind_drafts(const std::vector<table_file>& files, const schema_catalogue& truth) {
  std::map<section_key, std::vector<std::string_view>> rows;
  for (const table_file& f : files) {
    const directory_read d = directory_of(f.bytes);
    if (d.status != directory_status::ok) continue;
    for (const directory_entry& e : d.entries) {
      std::vector<std::string_view>& r = rows[{e.name, e.entry_length}];
      for (std::uint64_t i = 0; i < e.num_entries; ++i) {
        const std::uint64_t at = e.start_offset + i * e.entry_length;
        if (at + e.entry_length <= f.bytes.size())
          r.push_back(std::string_view(f.bytes).substr(at, e.entry_length));
      }
    }
  }
  schema_inference drafts;
  for (const auto& entry : rows) {
    // Not a structured binding: clang 14 cannot capture one in a lambda.
    const section_key& key = entry.first;
    const std::vector<std::string_view>& r = entry.second;
    const section_schema* s = usable_truth(truth, key.first, key.second);
    if (s == nullptr) continue;
    section_draft d;
    d.section = key.first;
    d.entry_length = key.second;
    auto width = [&r](std::uint32_t position, std::uint32_t true_width) {
      for (const std::uint32_t w : {4u, 2u, 8u, 1u}) {
        if (same_in_every_row(r, position, true_width, w)) return w;
      }
      return true_width;
    };
    for (const pointer_field& p : schema_pointers(*s)) {
      const bool array = p.kind != 't';
      const bool filled = !array || std::any_of(r.begin(), r.end(), [&p](std::string_view row) {
        return row.substr(p.count_position, p.count_width).find_first_not_of('\0') != std::string_view::npos;
      });
      if (!filled) continue;
      d.fields.push_back({"", p.kind, p.position, width(p.position, p.width), p.count_position,
                          array ? width(p.count_position, p.count_width) : 0, false});
    }
    drafts.drafts.push_back(std::move(d));
  }
  return drafts;
}

// ---- Safety: a table rebuilt with the drafts keeps the rows of its confident sections ----

std::string text_of(const problem& p) {
  std::string text = p.file + ": " + p.section + ": " + p.detail;
  for (const std::string& line : installer_words(p).lines) text += " | " + line;
  return text;
}

bool same_value(const field_value& a, const field_value& b) {
  if (a.is_double() && b.is_double() && std::isnan(a.get<double>()) && std::isnan(b.get<double>()))
    return true;
  if (a.is_array() && b.is_array()) {
    const value_list& x = a.get<value_list>();
    const value_list& y = b.get<value_list>();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!same_value(x[i], y[i])) return false;
    }
    return true;
  }
  return a == b;
}

const raw_section* section_named(const raw_table& table, const std::string& name) {
  for (const raw_section& s : table.sections) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

struct safety_tally {
  std::size_t tables = 0;
  std::size_t sections = 0;  // high-confidence sections compared
  std::size_t rows = 0;
  std::size_t changed = 0;  // of those sections, how many lost their rows
  std::size_t refused = 0;  // tables the writer would not rebuild with the drafts
};

// Rebuilds each file with the drafts' catalogue and no mods, as a run does, and reads the image
// with the true catalogue: every section whose draft is of high confidence must give the rows the
// file gives. Sections the truth cannot read are left out.
void check_rebuilt_rows(const std::string& where, const std::vector<table_file>& files,
                        const field_value& truth_document, const schema_inference& result,
                        safety_tally& tally) {
  const schema_catalogue drafted = load_catalogue(draft_catalogue(result.drafts));
  const mod_row_map no_mods;
  for (const table_file& f : files) {
    SCOPED_TRACE(where + " " + f.name);
    const directory_read d = directory_of(f.bytes);
    if (d.status != directory_status::ok) continue;
    std::vector<std::size_t> confident;
    for (std::size_t i = 0; i < d.entries.size(); ++i) {
      const section_draft* s = find_draft(result, d.entries[i].name, d.entries[i].entry_length);
      if (s != nullptr && s->confidence == draft_confidence::high) confident.push_back(i);
    }
    if (confident.empty()) continue;

    const table_read read = read_table_bytes(f.name, f.bytes, drafted, no_mods);
    ASSERT_FALSE(read.stop.has_value()) << text_of(*read.stop);
    ASSERT_TRUE(read.missing_schemas.empty()) << read.missing_schemas.front();
    const std::vector<merged_section> merged = merge_table(read.table, no_mods);
    std::vector<image_section> sections;
    for (const merged_section& m : merged) {
      // A run keeps one section of a name; any of their crcs will do here.
      std::uint32_t crc = 0;
      for (const directory_entry& e : d.entries) {
        if (e.name == m.raw->name) crc = e.crc;
      }
      sections.push_back({m.raw->name, crc, m.raw->entry_length, m.raw->schema, &m});
    }
    std::string image;
    const std::optional<problem> fault = build_image(f.name, f.bytes, sections, image);
    if (fault.has_value()) {
      // The run stops before it writes the table, which keeps the game's rows: a draft that
      // cannot store its own rows again must not be one of high confidence.
      for (const directory_entry& e : d.entries) {
        const section_draft* s = find_draft(result, e.name, e.entry_length);
        EXPECT_TRUE(e.name != fault->section || s == nullptr || s->confidence != draft_confidence::high)
            << text_of(*fault);
      }
      ++tally.refused;
      continue;
    }
    ++tally.tables;

    for (const std::size_t i : confident) {
      const directory_entry& e = d.entries[i];
      // The true schema of this section alone: the other sections' rows need not survive.
      value_list records;
      for (const field_value& record : truth_document.get<value_list>()) {
        const json_object* o = record.get_if<json_object>();
        const field_value* name = o != nullptr ? o->find("table_header") : nullptr;
        const field_value* length = o != nullptr ? o->find("schema_length") : nullptr;
        if (name != nullptr && length != nullptr && *name == field_value(e.name) &&
            *length == field_value(e.entry_length)) {
          records.push_back(record);
        }
      }
      const schema_catalogue truth = load_catalogue(field_value(std::move(records)));
      if (usable_truth(truth, e.name, e.entry_length) == nullptr) continue;
      const table_read before = read_table_bytes(f.name, f.bytes, truth, no_mods);
      if (before.stop.has_value()) continue;  // the truth does not read the table itself
      const table_read after = read_table_bytes(f.name, image, truth, no_mods);
      // A run keeps one section of a name, in the first one's place with the last one's rows.
      bool last = true;
      for (std::size_t j = i + 1; j < d.entries.size(); ++j) last = last && d.entries[j].name != e.name;
      if (!last) continue;
      ++tally.sections;
      tally.rows += e.num_entries;
      const raw_section* was = section_named(before.table, e.name);
      const raw_section* is = after.stop.has_value() ? nullptr : section_named(after.table, e.name);
      std::string difference;
      if (after.stop.has_value()) {
        difference = "the true schema cannot read the rebuilt table: " + text_of(*after.stop);
      } else if (was == nullptr || is == nullptr) {
        difference = "the section is missing from a read";
      } else {
        std::vector<row> want;
        std::vector<row> got;
        decode_section(before.table, *was, want);
        decode_section(after.table, *is, got);
        if (got.size() != want.size())
          difference = std::to_string(got.size()) + " rows instead of " + std::to_string(want.size());
        for (std::size_t r = 0; r < want.size() && difference.empty(); ++r) {
          for (std::size_t v = 0; v < want[r].values.size() && difference.empty(); ++v) {
            if (v >= got[r].values.size() || !same_value(got[r].values[v], want[r].values[v])) {
              difference = "row " + std::to_string(r) + ", field " + (*want[r].names)[v] + " differs";
            }
          }
        }
      }
      if (!difference.empty()) {
        ++tally.changed;
        ADD_FAILURE() << where << " " << f.name << " " << e.name << "/" << e.entry_length
                      << " (high confidence) rebuilt with the drafts: " << difference;
      }
    }
  }
}

// ---- Crafted sections ----

row_piece u8(std::uint32_t v) {
  return {std::string(1, static_cast<char>(v))};
}
row_piece u16(std::uint32_t v) {
  return {le16(static_cast<std::uint16_t>(v))};
}
row_piece u32(std::uint32_t v) {
  return {le32(v)};
}
row_piece u64(std::uint64_t v) {
  return {le32(static_cast<std::uint32_t>(v)) + le32(static_cast<std::uint32_t>(v >> 32))};
}
row_piece pad(std::uint32_t n) {
  return {std::string(n, '\0')};
}
row_piece at(int piece, std::uint32_t width, std::uint32_t delta = 0) {
  return {"", piece, delta, width};
}
std::string z(std::string_view text) {
  return std::string(text) + '\0';
}
std::string u32s(std::initializer_list<std::uint32_t> values) {
  std::string out;
  for (std::uint32_t v : values) out += le32(v);
  return out;
}
std::string u16s(std::initializer_list<std::uint16_t> values) {
  std::string out;
  for (std::uint16_t v : values) out += le16(v);
  return out;
}

struct crafted_case {
  const char* what;
  planned_file file;  // the section under test is the file's first
  std::set<pointer_field> fields;
  const char* layout;  // the section's true layout and kinds
  const char* values;
  bool may_be_high = true;
  bool widths_ambiguous = false;  // a draft field of other widths is right when it says it guessed them
};

pointer_field text(std::uint32_t position, std::uint32_t width = 4) {
  return {'t', position, width, 0, 0};
}
pointer_field array(char kind, std::uint32_t position, std::uint32_t width, std::uint32_t count_position,
                    std::uint32_t count_width) {
  return {kind, position, width, count_position, count_width};
}

std::vector<crafted_case> crafted_cases() {
  std::vector<crafted_case> cases;
  {
    // Strings before the rows, so that their offsets (88, 92, 96) look like ids; beside them an id
    // column whose values (a row's own start) fall inside the rows, where no string is.
    planned_file f;
    f.data = {{z("abc"), 0}, {z("def"), 0}, {z("ghi"), 0}};
    f.sections = {{"S", 1, 8, {{at(0, 4), u32(100)}, {at(1, 4), u32(108)}, {at(2, 4), u32(116)}}}};
    cases.push_back({"offsets that look like ids, ids that point into the rows", f, {text(0)}, "<II", "tn"});
  }
  {
    planned_file f;
    f.data = {{z("sword")}, {z("")}, {z("bread")}};
    f.sections = {
        {"S", 1, 6, {{u16(1), at(0, 4)}, {u16(2), at(1, 4)}, {u16(3), at(2, 4, 5)}, {u16(4), at(2, 4)}}}};
    cases.push_back({"empty strings: a lone zero byte, and another string's end", f, {text(2)}, "<HI", "nt"});
  }
  {
    planned_file f;
    f.data = {{u32s({7, 8, 9}), -1, 4}, {u32s({1}), -1, 4}};
    f.sections = {{"S",
                   1,
                   12,
                   {{u32(1), at(0, 4), u32(3)},
                    {u32(2), u32(0xFFFFFFFF), u32(0)},
                    {u32(3), u32(0), u32(0)},
                    {u32(4), at(1, 4), u32(1)},
                    {u32(5), u32(12345), u32(0)}}}};
    cases.push_back({"arrays of count 0 with junk offsets", f, {array('a', 4, 4, 8, 4)}, "<III", "na"});
  }
  {
    planned_file f;
    f.data = {{z("shared name")}, {z("other")}};
    f.sections = {
        {"S", 1, 8, {{at(0, 4), u32(10)}, {at(0, 4), u32(11)}, {at(0, 4, 7), u32(12)}, {at(1, 4), u32(13)}}}};
    cases.push_back({"strings shared between rows and one inside another", f, {text(0)}, "<II", "tn"});
  }
  {
    planned_file f;
    f.data = {{z("a")}, {z("bc")}, {z("def")}, {z("g")}, {z("hi")}, {z("jkl")}};
    f.sections = {
        {"S", 1, 9, {{at(0, 4), at(1, 4), u8(1)}, {at(2, 4), at(3, 4), u8(2)}, {at(4, 4), at(5, 4), u8(3)}}}};
    cases.push_back(
        {"two adjacent string fields, strings back to back", f, {text(0), text(4)}, "<IIB", "ttn"});
  }
  {
    planned_file f;
    f.data = {{z("north")}, {u16s({1, 2}), -1, 2}, {z("south")}, {u16s({3, 4, 5}), -1, 2}, {z("west")}};
    f.sections = {{"S",
                   1,
                   7,
                   {{u8(9), at(0, 2), at(1, 2), u16(2)},
                    {u8(8), at(2, 2), at(3, 2), u16(3)},
                    {u8(7), at(4, 2), u16(0), u16(0)}}}};
    cases.push_back({"16-bit offsets and counts, 16-bit elements",
                     f,
                     {text(1, 2), array('b', 3, 2, 5, 2)},
                     "<BHHH",
                     "ntb"});
  }
  {
    planned_file f;
    f.data = {{z("eight")}, {u32s({100, 200}), -1, 4}, {z("bytes")}, {u32s({300}), -1, 4}};
    f.sections = {{"S", 1, 20, {{at(0, 8), at(1, 8), u32(2)}, {at(2, 8), at(3, 8), u32(1)}}}};
    // The high bytes of an 8-byte offset are zero in any file below 4 GiB: nothing tells them
    // from a 4-byte offset and zero bytes, so either width will do if the draft says it guessed.
    cases.push_back({"8-byte offsets", f, {text(0, 8), array('a', 8, 8, 16, 4)}, "<QQI", "ta", true, true});
  }
  {
    planned_file f;
    f.data = {{z("alone")}, {u32s({5, 6}), -1, 4}};
    f.sections = {{"S", 1, 12, {{u32(1), at(0, 4), at(1, 4)}}}};
    f.sections[0].rows[0].push_back(u8(2));
    f.sections[0].entry_length = 13;
    cases.push_back({"a section of one row", f, {text(4), array('a', 8, 4, 12, 1)}, "<IIIB", "nta", false});
  }
  {
    // '<B 3x I H 2x I 1x H': pad bytes between fields and between an array's offset and its count.
    planned_file f;
    f.data = {{z("pad one")}, {u32s({1, 2}), -1, 4}, {z("pad two")}, {u32s({3}), -1, 4}, {z("pad three")}};
    f.sections = {{"S",
                   1,
                   19,
                   {{u8(1), pad(3), at(0, 4), u16(7), pad(2), at(1, 4), pad(1), u16(2)},
                    {u8(2), pad(3), at(2, 4), u16(8), pad(2), at(3, 4), pad(1), u16(1)},
                    {u8(3), pad(3), at(4, 4), u16(9), pad(2), u32(0), pad(1), u16(0)}}}};
    cases.push_back({"padding bytes, and pad between an array's offset and count",
                     f,
                     {text(4), array('a', 12, 4, 17, 2)},
                     "<B3xIH2xI1xH",
                     "ntna"});
  }
  {
    planned_file f;
    f.data = {{u32s({1, 2, 3})}, {z("x")}, {u32s({4})}, {z("y")}};
    f.sections = {{"S", 1, 17, {{at(0, 4), u8(3), at(1, 4), u64(77)}, {u32(0), u8(0), at(3, 4, 1), u64(79)}}},
                  {"T", 2, 17, {{at(2, 4), u8(1), at(3, 4), u64(78)}}}};
    cases.push_back({"1-byte count, unaligned arrays, and a second section pointing into the same data",
                     f,
                     {array('a', 0, 4, 4, 1), text(5)},
                     "<IBIQ",
                     "atn"});
  }
  return cases;
}

TEST(SchemaInference, CraftedSectionsGetTheirStringAndArrayFields) {
  for (const crafted_case& c : crafted_cases()) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> bytes = assemble_file(c.file);
    ASSERT_TRUE(bytes.has_value());
    const std::vector<table_file> files = {{"t_item.tbl", *bytes}};
    const schema_inference result = infer(files);
    const planned_section& s = c.file.sections.front();
    // The case's own check: its true schema reads the section and has the fields it expects.
    json_object schema(
        {{"schema", c.layout}, {"sch_len", field_value(s.entry_length)}, {"values", c.values}});
    value_list keys;
    for (std::size_t k = 0; c.values[k] != '\0'; ++k) keys.emplace_back("f" + std::to_string(k));
    schema.members.push_back({"keys", std::move(keys)});
    const schema_catalogue truth =
        load_catalogue(value_list{json_object({{"table_header", s.name},
                                               {"schema_length", field_value(s.entry_length)},
                                               {"schema", std::move(schema)}})});
    const section_schema* t = usable_truth(truth, s.name, s.entry_length);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(describe(schema_pointers(*t)), describe(c.fields));
    ASSERT_TRUE(sound_sections(*bytes, truth).front());

    const section_draft* d = find_draft(result, s.name, s.entry_length);
    ASSERT_NE(d, nullptr);
    if (!c.widths_ambiguous) {
      EXPECT_EQ(describe(draft_pointers(*d)), describe(c.fields));
    } else {
      std::set<std::pair<std::uint32_t, char>> want;
      std::set<std::pair<std::uint32_t, char>> got;
      for (const pointer_field& f : c.fields) want.insert({f.position, f.kind});
      for (const draft_field& f : d->fields) {
        if (f.kind == 'n') continue;
        got.insert({f.position, f.kind});
        const bool array = f.kind != 't';
        const pointer_field p{f.kind, f.position, f.width, array ? f.count_position : 0,
                              array ? f.count_width : 0};
        EXPECT_TRUE(c.fields.count(p) != 0 || f.width_guessed)
            << f.name << ": widths neither true nor guessed";
      }
      EXPECT_EQ(got, want) << describe(draft_pointers(*d));
    }
    EXPECT_EQ(d->rows, s.rows.size());
    EXPECT_EQ(d->files, std::vector<std::string>{"t_item.tbl"});
    if (!c.may_be_high) {
      EXPECT_NE(d->confidence, draft_confidence::high);
    }
    expect_catalogue_usable(c.what, result);
  }
}

// Number fields: split where their values show a number begins, called guessed unless the rows
// force their width (a lone byte between other fields), signed where their values are negative
// numbers near 0; and the key, a pair of fields where no field alone differs in every row.
TEST(SchemaInference, NumberFieldsFollowTheirValuesAndSayWhenTheyAreGuessed) {
  struct number_case {
    const char* what;
    planned_file file;
    const char* layout;                 // the draft's
    std::set<std::string> not_guessed;  // its number fields whose widths are not guessed
    std::vector<std::string> key;       // one field or two
  };
  std::vector<number_case> cases;
  {
    // id I, name t, category H, price I: the price's small values keep byte 9 at 0.
    planned_file f;
    f.data = {{z("bread")}, {z("cake")}, {z("tart")}};
    f.sections = {{"S",
                   1,
                   14,
                   {{u32(1), at(0, 4), u16(1), u32(120)},
                    {u32(2), at(1, 4), u16(2), u32(300)},
                    {u32(3), at(2, 4), u16(3), u32(75)}}}};
    cases.push_back({"a 16-bit number before a 32-bit one", f, "<IIHI", {}, {"u32_0"}});
  }
  {
    planned_file f;
    f.data = {{z("north")}, {z("south")}, {z("east")}, {z("west")}};
    f.sections = {{"S", 1, 9, {{at(0, 4), u8(1), at(1, 4)}, {at(2, 4), u8(0), at(3, 4)}}}};
    cases.push_back({"a lone byte between string fields", f, "<IBI", {"u8_4"}, {"u8_4"}});
  }
  {
    planned_file f;
    f.data = {{z("north")}, {z("south")}, {z("east")}};
    f.sections = {{"S", 1, 6, {{at(0, 4), u16(0xFFFF)}, {at(1, 4), u16(5)}, {at(2, 4), u16(0x10000 - 20)}}}};
    cases.push_back({"negative numbers near 0", f, "<Ih", {}, {"i16_4"}});
  }
  {
    planned_file f;
    f.sections = {{"S", 1, 6, {{u32(1), u16(10)}, {u32(1), u16(11)}, {u32(2), u16(10)}, {u32(2), u16(11)}}}};
    cases.push_back({"a key of two fields", f, "<IH", {}, {"u32_0", "u16_4"}});
  }
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> bytes = assemble_file(c.file);
    ASSERT_TRUE(bytes.has_value());
    const schema_inference result = infer({{"t_item.tbl", *bytes}});
    const section_draft* d = find_draft(result, "S", c.file.sections.front().entry_length);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->layout, c.layout);
    std::set<std::string> not_guessed;
    for (const draft_field& f : d->fields) {
      if (f.kind == 'n' && !f.width_guessed) not_guessed.insert(f.name);
    }
    EXPECT_EQ(not_guessed, c.not_guessed);
    const std::vector<std::string> key =
        d->primary_key ? std::vector<std::string>{*d->primary_key} : d->key_pair;
    EXPECT_EQ(key, c.key);
    if (c.key.size() == 2) {
      ASSERT_TRUE(d->notes.size() > 0);
      EXPECT_NE(d->notes.back().find("the key is the pair"), std::string::npos) << d->notes.back();
    }
    expect_catalogue_usable(c.what, result);
  }
}

TEST(SchemaInference, UnreadableTablesAreProblemsNamingTheFile) {
  const std::optional<std::string> good = assemble_file({{{"S", 1, 4, {{u32(1)}, {u32(2)}}}}, {}, {}});
  ASSERT_TRUE(good.has_value());
  const std::vector<table_file> files = {
      {"t_item.tbl", *good}, {"t_shop.tbl", "#TBL" + le32(3)}, {"t_dlc.tbl", "not a table"}};
  const schema_inference result = infer(files);
  ASSERT_EQ(result.drafts.size(), 1u);
  EXPECT_FALSE(result.drafts[0].fields.empty());
  bool shop = false;
  for (const problem& p : result.problems) shop = shop || p.file.find("t_shop.tbl") != std::string::npos;
  EXPECT_TRUE(shop) << "a truncated table is not reported";
}

// ---- Generated games ----

constexpr std::uint32_t kSeed = 20261216;
constexpr int kGames = 250;

std::vector<table_file> files_of(const generated_game& game) {
  std::vector<table_file> files;
  for (const generated_file& f : game.files) files.push_back({f.name, f.bytes});
  return files;
}

TEST(SchemaInference, GeneratedTablesReadWithTheirTrueCatalogue) {
  // The generator's own check: the truth reads every row, and says where the fields are as the
  // generator meant them.
  std::mt19937 rng(kSeed);
  std::size_t sections = 0;
  for (int g = 0; g < kGames; ++g) {
    const generated_game game = generate_game(rng);
    const schema_catalogue truth = load_catalogue(truth_catalogue(game.truth));
    for (const truth_schema& t : game.truth) {
      const section_schema* s = usable_truth(truth, t.section, t.entry_length);
      ASSERT_NE(s, nullptr) << t.layout;
      EXPECT_EQ(schema_pointers(*s), std::set<pointer_field>(t.pointers.begin(), t.pointers.end()))
          << t.layout;
    }
    for (const generated_file& f : game.files) {
      for (const bool ok : sound_sections(f.bytes, truth)) {
        EXPECT_TRUE(ok) << "game " << g << " " << f.name;
        ++sections;
      }
    }
  }
  std::cout << "[ figures  ] generated: " << sections << " sections in " << kGames << " games\n";
}

TEST(SchemaInference, DraftsOfGeneratedTablesHaveTheTrueStringAndArrayFields) {
  std::mt19937 rng(kSeed);
  measurement m;
  measurement width_blind;  // what the rows alone can decide, for comparison
  safety_tally safety;
  for (int g = 0; g < kGames; ++g) {
    const generated_game game = generate_game(rng);
    const std::vector<table_file> files = files_of(game);
    const field_value truth_document = truth_catalogue(game.truth);
    const schema_catalogue truth = load_catalogue(truth_document);
    const schema_inference result = infer(files);
    const std::string where = "game " + std::to_string(g);
    expect_catalogue_usable(where, result);
    measure(where, files, truth, result, m);
    measure(where, files, truth, width_blind_drafts(files, truth), width_blind);
    check_rebuilt_rows(where, files, truth_document, result, safety);
  }
  m.print("generated tables");
  std::cout << "[ figures  ] generated tables: drafts of the true fields that take 4-byte offsets and counts "
               "wherever the rows allow would have "
            << width_blind.matched << " of " << width_blind.sections << " (share " << width_blind.share()
            << ")\n";
  std::cout << "[ figures  ] generated tables: " << safety.sections << " sections of high confidence ("
            << safety.rows << " rows) in " << safety.tables << " tables rebuilt with the drafts, "
            << safety.changed << " of them with rows the true schema reads otherwise; " << safety.refused
            << " tables the writer refused to rebuild (a run stops and leaves them as they are)\n";
  EXPECT_GE(m.sections, 500u);
  EXPECT_GE(m.share(), kThreshold);
  EXPECT_GE(m.high_share(), kHighHoldsUp);
  EXPECT_GT(safety.sections, 0u) << "no draft of high confidence to check";
}

// ---- The golden folders ----

// A golden folder's tables: every file under start/ whose name holds ".tbl", with its path there.
std::vector<table_file> golden_tables(const fs::path& start) {
  std::vector<table_file> files;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(start)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().lexically_relative(start).generic_string();
    if (name.find(".tbl") != std::string::npos) files.push_back({name, read_file(e.path())});
  }
  std::sort(files.begin(), files.end(),
            [](const table_file& a, const table_file& b) { return a.name < b.name; });
  return files;
}

TEST(SchemaInference, DraftsOfTheGoldenFoldersTablesHaveTheirCataloguesFields) {
  measurement m;
  safety_tally safety;
  for (const fs::path& folder : golden_folders()) {
    const std::string where = folder.filename().string();
    const fs::path start = folder / "start";
    const std::vector<table_file> files = golden_tables(start);
    const schema_inference result = infer(files);
    expect_catalogue_usable(where, result);
    // The folder's catalogue, where it is one; records that do not fit their tables are left out
    // below, section by section.
    field_value document = value_list();
    std::error_code ec;
    if (fs::exists(start / "veshdlc_schema.json", ec)) {
      json_parse_result parsed = parse_schema_json(read_file(start / "veshdlc_schema.json"));
      if (parsed.value && schema_catalogue().load(*parsed.value) == std::nullopt)
        document = std::move(*parsed.value);
    }
    schema_catalogue truth;
    truth.load(document);
    measure(where, files, truth, result, m);
    check_rebuilt_rows(where, files, document, result, safety);
  }
  m.print("golden folders");
  std::cout << "[ figures  ] golden folders: " << safety.sections << " sections of high confidence ("
            << safety.rows << " rows) in " << safety.tables << " tables rebuilt with the drafts, "
            << safety.changed << " of them with rows the true schema reads otherwise; " << safety.refused
            << " tables the writer refused to rebuild (a run stops and leaves them as they are)\n";
  EXPECT_GT(m.sections, 0u);
  EXPECT_GE(m.share(), kThreshold);
  EXPECT_GE(m.high_share(), kHighHoldsUp);
}

}  // namespace
}  // namespace veshdlc::testing
