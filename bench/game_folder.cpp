/*
 * Plans the sections of each table first, then writes the schema catalogue and tables that hold a
 * directory but no rows. The library reads those tables back, rows are added in memory, and its
 * encoder writes the filled tables over the empty ones. Mod files come last, because they pick
 * game rows to replace and reuse keys given by earlier mod files. The list of section plans
 * carries this state from step to step. One seeded generator supplies the random values, so the
 * order of draws is part of the result: an added, dropped or moved draw changes what is generated
 * after it.
 */
#include "game_folder.hpp"

#include <cmath>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "base/byte_order.hpp"
#include "base/file_io.hpp"
#include "format/json_writer.hpp"
#include "format/table_format.hpp"
#include "run/console.hpp"
#include "run/vesh_tables.hpp"

namespace veshdlc::bench {

namespace {

// splitmix64: the same numbers on every host and standard library.
class prng {
 public:
  explicit prng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    // The state only steps by an odd constant, so it takes all 2^64 values before it repeats; the
    // shifts and multiplications below mix the returned copy and leave the state alone.
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1. n must not be 0, since it is the divisor.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
  // The top 53 bits, scaled by 2^-53, give a double in [0, 1), so p = 0 never succeeds and p = 1
  // always does. A draw is used up in either case.
  bool chance(double p) { return static_cast<double>(next() >> 11) * 0x1p-53 < p; }

 private:
  std::uint64_t state_;
};

enum class section_kind { data, link, text, log };

// keys and codes run in parallel, one letter for each key. The layout can hold more values than
// there are keys, because an array key (code a or b) takes two of them, offset and count: Data has
// 9 keys but 11 layout values.
struct kind_shape {
  const char* suffix;
  const char* layout;
  // Must equal the packed size of layout. For Data that is 12 + 2 + 4 + 4 + 1 + 1 (pad) + 8 + 8 =
  // 40 bytes, with no alignment added because of the '<'.
  std::uint32_t entry_length;
  std::vector<std::string> keys;
  const char* codes;
  double bytes_per_row;  // with its strings and arrays, roughly
};

const kind_shape& shape_of(section_kind kind) {
  static const kind_shape data{"Data",
                               "<3IHifBx2I2I",
                               40,
                               {"id", "name", "desc", "category", "price", "weight", "flags", "effects", "tags"},
                               "nttnnnnab",
                               102};
  static const kind_shape link{
      "Link", "<IHIhdI2I", 32, {"owner", "slot", "target", "amount", "cost", "label", "reqs"}, "nnnnntb", 50};
  static const kind_shape text{
      "Text", "<3IeH2I", 24, {"id", "text", "voice", "pitch", "speaker", "cues"}, "nttnna", 92};
  static const kind_shape log{"Log", "<qI", 12, {"stamp", "note"}, "nt", 32};
  switch (kind) {
    case section_kind::data:
      return data;
    case section_kind::link:
      return link;
    case section_kind::text:
      return text;
    case section_kind::log:
      break;
  }
  return log;
}

struct table_plan {
  const char* file;
  const char* stem;
  double megabytes;  // at scale 1
  bool has_log;
};

const std::vector<table_plan>& table_plans() {
  static const std::vector<table_plan> plans = {
      {"t_costume.tbl", "Costume", 1.2, false}, {"t_dlc.tbl", "Dlc", 1.0, true},
      {"t_item.tbl", "Item", 3.0, true},        {"t_recipe.tbl", "Recipe", 1.5, false},
      {"t_shop.tbl", "Shop", 1.2, false},       {"t_skill.tbl", "Skill", 2.0, false},
      {"t_viewer.tbl", "Viewer", 1.0, true},    {"t_voice.tbl", "Voice", 2.6, false}};
  return plans;
}

// Name, kind, crc and game_rows are fixed during planning. The remaining members change while mod
// files are made and carry over from one file to the next.
struct section_plan {
  std::string name;
  section_kind kind;
  std::uint32_t crc;
  std::uint32_t game_rows;
  std::vector<field_value> mod_keys;    // keys given by mod files so far
  std::vector<field_value> mod_unique;  // unique values given by mod files so far
  std::uint32_t next_new = 0;           // new keys handed out to mod files
  std::uint64_t next_replaced = 0;      // game rows handed out to be replaced
};

// Words for names and texts; a quarter of them not ASCII (two-, three- and four-byte UTF-8).
constexpr std::string_view kWords[] = {
    "iron",   "sword", "cloak", "bread",  "tart",   "ember", "frost", "moss",  "lantern", "river",
    "copper", "quill", "honey", "storm",  "amber",  "thorn", "pearl", "ash",   "willow",  "glass",
    "Äpfel",  "Ångström", "naïve", "Šťastný", "きのこ", "剣",  "검",    "дракон", "🍎",    "ελιά"};

// Words are drawn independently, so one may appear twice in a text; a count of 0 gives an empty
// text.
std::string words(prng& rng, std::uint32_t count) {
  std::string text;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += kWords[rng.below(std::size(kWords))];
  }
  return text;
}

// The count runs from 0 to max_count inclusive, so empty lists occur, while the values stay below
// limit: 65536 allows at most 65535, which fits 16 bits.
value_list numbers(prng& rng, std::uint32_t max_count, std::uint32_t limit) {
  value_list list;
  const std::uint32_t count = rng.below(max_count + 1);
  for (std::uint32_t i = 0; i < count; ++i) list.emplace_back(rng.below(limit));
  return list;
}

// The key field values of row number k of a section (game rows count from 0).
field_value data_id(std::uint32_t k) { return field_value(k + 1); }
// Far above the keys of game rows, which count up from 1: at scale 1 the largest section has 13235
// rows. New keys stay apart from game keys only while a section has fewer rows than this.
constexpr std::uint32_t kNewKeyBase = 50000000;

// One row's values in keys order. `key` is the id, or the (owner, slot) pair for a link section.
std::vector<field_value> make_values(section_kind kind, prng& rng, const field_value& key,
                                     const std::string& unique) {
  // The values must follow the order of shape_of(kind).keys, as callers pair them by position.
  // Each value is pushed in a statement of its own, which fixes the order of the draws on every
  // compiler. Link rows ignore unique, and log rows ignore both key and unique.
  std::vector<field_value> v;
  switch (kind) {
    case section_kind::data:
      v.push_back(key);
      v.emplace_back(unique);
      v.emplace_back(words(rng, 2 + rng.below(5)));
      v.emplace_back(rng.below(40));
      // Ranges from -1000 to 99999, so that negative numbers occur in the signed field.
      v.emplace_back(static_cast<std::int64_t>(rng.below(101000)) - 1000);
      // Quarter steps up to 999.75 are exact in the 32-bit float field, so packing does not round
      // them.
      v.emplace_back(static_cast<double>(rng.below(4000)) * 0.25);
      v.emplace_back(rng.below(256));
      v.emplace_back(numbers(rng, 4, 100000));
      v.emplace_back(numbers(rng, 3, 65536));
      break;
    case section_kind::link: {
      // The key must hold a composite_key of two parts here, as link_key builds it.
      const auto& parts = key.get<composite_key>().parts;
      v.push_back(parts[0]);
      v.push_back(parts[1]);
      v.emplace_back(rng.below(1000000));
      // Ranges from -30000 to 29999, inside the signed 16-bit field 'h'.
      v.emplace_back(static_cast<std::int64_t>(rng.below(60000)) - 30000);
      v.emplace_back(static_cast<double>(rng.below(1000000)) / 64.0);
      v.emplace_back(words(rng, 1 + rng.below(2)));
      v.emplace_back(numbers(rng, 3, 65536));
      break;
    }
    case section_kind::text:
      v.push_back(key);
      v.emplace_back(words(rng, 3 + rng.below(6)));
      v.emplace_back(unique);
      // Sixteenths up to 3.9375 need at most six significant bits, so the half-precision field 'e'
      // holds them exactly.
      v.emplace_back(static_cast<double>(rng.below(64)) / 16.0);
      v.emplace_back(rng.below(500));
      v.emplace_back(numbers(rng, 3, 1000000));
      break;
    case section_kind::log:
      // The shift leaves 44 bits, so the signed stamp is never negative.
      v.emplace_back(static_cast<std::int64_t>(rng.next() >> 20));
      v.emplace_back(words(rng, 1 + rng.below(3)));
      break;
  }
  return v;
}

field_value link_key(std::uint32_t owner, std::uint32_t slot) {
  composite_key key;
  key.parts = {field_value(owner), field_value(slot)};
  return field_value(std::move(key));
}

field_value game_key(section_kind kind, std::uint32_t k) {
  // Four slots for each owner, so that different k give different pairs: k = 9 becomes owner 3,
  // slot 1.
  if (kind == section_kind::link) return link_key(k / 4 + 1, k % 4);
  return data_id(k);
}

// Distinct for each k within a section, for example "ItemData 1" or "ItemText voice 1" for k = 0.
std::string game_unique(const section_plan& s, std::uint32_t k) {
  return s.name + (s.kind == section_kind::text ? " voice " : " ") + std::to_string(k + 1);
}

// Makes one record for each section. The primary key is a plain string for a single field and a
// list for the link pair; a log record has none.
std::string catalogue_text(const std::vector<section_plan>& sections) {
  value_list records;
  for (const section_plan& s : sections) {
    const kind_shape& shape = shape_of(s.kind);
    std::vector<object_member> schema;
    schema.push_back({"schema", field_value(shape.layout)});
    schema.push_back({"sch_len", field_value(shape.entry_length)});
    value_list keys(shape.keys.begin(), shape.keys.end());
    schema.push_back({"keys", field_value(std::move(keys))});
    if (s.kind == section_kind::text) {
      // The list form of the type codes, beside the string form everywhere else.
      value_list codes;
      for (const char* c = shape.codes; *c != '\0'; ++c) codes.emplace_back(std::string(1, *c));
      schema.push_back({"values", field_value(std::move(codes))});
    } else {
      schema.push_back({"values", field_value(shape.codes)});
    }
    switch (s.kind) {
      case section_kind::data:
        schema.push_back({"primary_key", field_value("id")});
        schema.push_back({"unique_values", field_value(value_list{field_value("name")})});
        break;
      case section_kind::link:
        schema.push_back({"primary_key", field_value(value_list{field_value("owner"), field_value("slot")})});
        break;
      case section_kind::text:
        schema.push_back({"primary_key", field_value("id")});
        schema.push_back({"unique_values", field_value(value_list{field_value("voice")})});
        break;
      case section_kind::log:
        break;
    }
    std::vector<object_member> record;
    record.push_back({"table_header", field_value(s.name)});
    record.push_back({"schema_length", field_value(shape.entry_length)});
    record.push_back({"schema", field_value(json_object(std::move(schema)))});
    records.emplace_back(json_object(std::move(record)));
  }
  return json_text(field_value(std::move(records)));
}

// A table with the sections' directory and no rows: the scan learns the sections from it, and
// read_table gives the empty table_data that the generator then fills.
std::string skeleton_table(const std::vector<const section_plan*>& sections) {
  std::string image(kTableMagic);
  append_fixed32(image, static_cast<std::uint32_t>(sections.size()));
  // Directory entries have a fixed size, so the end of the directory is known before any is
  // written. With no rows after it, this is also the end of the file and the start offset of every
  // section.
  const auto end = static_cast<std::uint32_t>(kTableHeaderSize + kDirectoryEntrySize * sections.size());
  for (const section_plan* s : sections) {
    directory_entry entry;
    entry.name = s->name;
    entry.crc = s->crc;
    entry.start_offset = end;
    entry.entry_length = shape_of(s->kind).entry_length;
    append_directory_entry(image, entry);
  }
  return image;
}

}  // namespace

game_folder_summary make_game_folder(const std::filesystem::path& folder, const game_folder_options& options) {
  std::filesystem::create_directories(folder);
  prng rng(options.seed);
  game_folder_summary summary;

  // Sections of every table, with their row counts at this scale.
  std::vector<section_plan> sections;
  // For each table, positions in sections. Indexes stay valid while sections is still growing,
  // where pointers would not.
  std::vector<std::vector<std::size_t>> table_sections;
  for (const table_plan& t : table_plans()) {
    struct share {
      section_kind kind;
      double part;
    };
    // The parts add up to 1 with or without a log section: the log's 0.05 is taken from Data.
    std::vector<share> shares = {{section_kind::data, t.has_log ? 0.45 : 0.5},
                                 {section_kind::link, 0.2},
                                 {section_kind::text, 0.3}};
    if (t.has_log) shares.push_back({section_kind::log, 0.05});
    std::vector<std::size_t> indexes;
    for (const share& sh : shares) {
      section_plan s;
      s.kind = sh.kind;
      s.name = std::string(t.stem) + shape_of(sh.kind).suffix;
      // Just a random number, not a checksum of the name or the rows.
      s.crc = static_cast<std::uint32_t>(rng.next());
      // At scale 1 the Data section of t_item.tbl gets 3.0 * 1e6 * 0.45 / 102, rounded to 13235
      // rows. A very small scale can round to 0 rows.
      const double rows = options.scale * t.megabytes * 1e6 * sh.part / shape_of(sh.kind).bytes_per_row;
      s.game_rows = static_cast<std::uint32_t>(std::llround(rows));
      indexes.push_back(sections.size());
      sections.push_back(std::move(s));
    }
    table_sections.push_back(std::move(indexes));
  }

  // The catalogue and the empty tables must be on disk before the vesh_tables below is used to
  // read them.
  replace_file(folder / kSchemaFileName, catalogue_text(sections));
  for (std::size_t t = 0; t < table_plans().size(); ++t) {
    std::vector<const section_plan*> plan;
    // Pointers are fine from here on, since sections no longer grows.
    for (const std::size_t i : table_sections[t]) plan.push_back(&sections[i]);
    replace_file(folder / table_plans()[t].file, skeleton_table(plan));
  }

  // The library reads each skeleton into an empty table, the rows are added, and the library's
  // encoder makes the image.
  std::istringstream no_input;
  std::ostringstream messages;
  console con(no_input, messages);
  vesh_tables tables(folder, folder / kSchemaFileName, con);
  for (std::size_t t = 0; t < table_plans().size(); ++t) {
    const std::string name = table_plans()[t].file;
    std::optional<table_data> table = tables.read_table(name);
    if (!table || !tables.missing_schemas.empty()) throw std::runtime_error("cannot read back " + name);
    for (std::size_t n = 0; n < table->sections.size(); ++n) {
      const section_plan& s = sections[table_sections[t][n]];
      table_section& section = table->sections[n];
      const section_schema* schema = tables.get_schema(s.name, shape_of(s.kind).entry_length);
      // Sized once before the loop, because section.rows keeps pointers to these elements and
      // later growth could invalidate them.
      section.own_rows.resize(s.game_rows);
      for (std::uint32_t k = 0; k < s.game_rows; ++k) {
        row& r = section.own_rows[k];
        // All rows of a section point to the schema's one list of names, so the schema must
        // outlive the encoding below.
        r.names = &schema->decoded_names;
        r.values = make_values(s.kind, rng, game_key(s.kind, k), game_unique(s, k));
        section.rows.push_back(&r);
      }
      summary.game_rows += s.game_rows;
    }
    const std::string image = tables.encode_table(*table, name);
    replace_file(folder / name, image);
    summary.table_bytes += image.size();
    if (image.size() > summary.largest_table_bytes) summary.largest_table_bytes = image.size();
  }
  // The console writes into messages, so a complaint from the library stops the generator instead
  // of passing unseen.
  if (!messages.str().empty()) throw std::runtime_error("unexpected messages: " + messages.str());

  // Mod files: each fills one to three sections. A row replaces a game row, reuses a key or a
  // unique value of an earlier mod file, or adds a new key.
  for (std::uint32_t m = 0; m < options.mods; ++m) {
    std::string file_name = "mod_";
    const std::string number = std::to_string(m + 1);
    // Pads to four digits, so file 7 is mod_0007 and names sort in the order of creation up to
    // 9999. The size check keeps the unsigned subtraction from wrapping for longer numbers.
    file_name += std::string(number.size() < 4 ? 4 - number.size() : 0, '0') + number;
    file_name += kModFileSuffix;

    const std::uint32_t section_count = 1 + rng.below(3);
    std::vector<std::size_t> chosen;
    for (std::uint32_t c = 0; c < section_count; ++c) chosen.push_back(rng.below(sections.size()));
    std::vector<object_member> members;
    std::vector<std::pair<std::size_t, std::vector<field_value>>> recorded;  // keys to remember
    for (std::uint32_t c = 0; c < section_count; ++c) {
      section_plan& s = sections[chosen[c]];
      // The first sections take the remainder: 50 rows over 3 sections are 17, 17 and 16. With
      // fewer rows than sections, some get an empty list.
      const std::uint32_t rows = options.mod_rows / section_count + (c < options.mod_rows % section_count ? 1 : 0);
      const kind_shape& shape = shape_of(s.kind);
      value_list list;
      for (std::uint32_t k = 0; k < rows; ++k) {
        field_value key;
        std::string unique;
        const bool keyed = s.kind != section_kind::log;
        // Half of conflict_share goes to keys and half to unique values further down, so 0.05
        // means 2.5% for each. The first file to fill a section has nothing to reuse and makes no
        // draw here.
        if (keyed && !s.mod_keys.empty() && rng.chance(options.conflict_share / 2)) {
          key = s.mod_keys[rng.below(static_cast<std::uint32_t>(s.mod_keys.size()))];
        } else if (keyed && s.game_rows > 0 && rng.chance(options.replace_share)) {
          // Game rows in a scattered order without repeats (while there are rows left), so that
          // replacements conflict only as often as conflict_share says.
          const std::uint64_t stride = s.game_rows % 1000003 != 0 ? 1000003 : 999983;
          // Both strides are prime, and the one chosen never divides game_rows, so the picks visit
          // every row before repeating. For 13235 rows they begin 0, 7378, 1521. next_replaced is
          // kept across files, and the product is computed in 64 bits.
          key = game_key(s.kind, static_cast<std::uint32_t>((s.next_replaced++ * stride) % s.game_rows));
        } else {
          // next_new is kept across files, so a fresh number is not handed out twice in a section.
          // For a link the owner alone already makes the pair new.
          const std::uint32_t fresh = kNewKeyBase + s.next_new++;
          key = s.kind == section_kind::link ? link_key(fresh, fresh % 7) : field_value(fresh);
        }
        if (!s.mod_unique.empty() && rng.chance(options.conflict_share / 2)) {
          unique = s.mod_unique[rng.below(static_cast<std::uint32_t>(s.mod_unique.size()))].get<std::string>();
        } else {
          unique = s.name + " mod " + std::to_string(m + 1) + "." + std::to_string(k + 1) + " " + words(rng, 1);
        }
        const std::vector<field_value> values = make_values(s.kind, rng, key, unique);
        std::vector<object_member> object;
        for (std::size_t f = 0; f < shape.keys.size(); ++f) object.push_back({shape.keys[f], values[f]});
        list.emplace_back(json_object(std::move(object)));
        // Held back until the file is finished, so that a row can only conflict with earlier files
        // and not with its own.
        recorded.push_back({chosen[c], {key, field_value(unique)}});
      }
      // A section picked twice in one file: the later member's value counts, so merge them.
      bool merged = false;
      // Looks for a member already made for this section, which happens when the same index was
      // drawn more than once.
      for (object_member& earlier : members) {
        if (earlier.name == s.name) {
          auto& rows_so_far = earlier.value.get<value_list>();
          for (field_value& v : list) rows_so_far.push_back(std::move(v));
          merged = true;
        }
      }
      if (!merged) members.push_back({s.name, field_value(std::move(list))});
      summary.mod_rows += rows;
    }
    // Each entry holds the key first and the unique value second, as recorded above; both lists
    // therefore grow by one for each mod row.
    for (auto& [index, pair] : recorded) {
      sections[index].mod_keys.push_back(std::move(pair[0]));
      sections[index].mod_unique.push_back(std::move(pair[1]));
    }
    const std::string text = json_text(field_value(json_object(std::move(members))));
    replace_file(folder / file_name, text);
    summary.mod_bytes += text.size();
  }
  return summary;
}

}  // namespace veshdlc::bench
