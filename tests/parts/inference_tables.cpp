/*
 * Builds random table files together with the schemas that describe them. A schema is drawn first,
 * as fields plus layout string and key names; a builder then makes rows from it and collects
 * strings and arrays as separate data pieces, which rows refer to by index. Positions are fixed
 * and offsets written once a whole file is planned. The layout pass and the row pass must agree on
 * field order and widths. One generator is passed by reference throughout, so adding or moving a
 * draw changes what is generated after it.
 */
#include "parts/inference_tables.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "format/layout.hpp"

namespace veshdlc::testing {
namespace {

// Keeps the low width bytes and silently drops the rest: 300 in one byte becomes 44. Width must
// not exceed 8, since a 64-bit value cannot be shifted by 64 or more.
std::string le_bytes(std::uint64_t v, std::uint32_t width) {
  std::string out;
  for (std::uint32_t i = 0; i < width; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::uint32_t code_width(char code) {
  return static_cast<std::uint32_t>(layout_code_facts(code).width);
}

// Picks an index by weights.
template <std::size_t N>
std::size_t pick(std::mt19937& rng, const int (&weights)[N]) {
  // Weights are relative and need not add up to 100. The index is used to pick a letter from a
  // string at several calls, so such a string needs one letter per weight, in the same order.
  std::discrete_distribution<std::size_t> d(std::begin(weights), std::end(weights));
  return d(rng);
}

// Both ends are inclusive, so callers picking an index pass size - 1 and must first make sure that
// the container is not empty: 0 - 1 would wrap to the largest 32-bit value.
std::uint32_t uniform(std::mt19937& rng, std::uint32_t lo, std::uint32_t hi) {
  return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
}

bool chance(std::mt19937& rng, double p) {
  return std::bernoulli_distribution(p)(rng);
}

// One field of a generated schema.
struct gen_field {
  char kind = 'n';
  char code = 'I';  // numbers: the layout code ('s' with s_length bytes)
  std::uint32_t s_length = 0;
  char offset_code = 'I';        // t, a, b
  std::uint32_t gap = 0;         // a, b: pad bytes between offset and count
  char count_code = 'I';         // a, b
  std::uint32_t pad_before = 0;  // 'x' bytes before the field
  bool zero_item = false;        // a "0H" item before the field
  int style = 0;                 // numbers: how values go from row to row
  // First value of a row counter (style 0) or the repeated value (style 2).
  std::uint64_t base = 0;
  bool always_empty = false;  // arrays: count 0 in every row
};

struct gen_schema {
  truth_schema truth;
  std::vector<gen_field> fields;
  std::uint32_t trailing_pad = 0;
  bool tiny = false;  // has 1-byte offsets: its data must lie in the file's first 256 bytes
};

const char* const kWords[] = {"sword", "Shield",          "bread", "tart",     "Crème", "ñandú", "名前",
                              "x",     "potion of light", "A",     "shop",     "Mira",  "blue",  "42",
                              "Ω",     "déjà vu",         "fish",  "iron ore", "表",    "ok"};

std::string random_text(std::mt19937& rng) {
  std::string s = kWords[uniform(rng, 0, static_cast<std::uint32_t>(std::size(kWords)) - 1)];
  if (chance(rng, 0.4))
    s += std::string(" ") + kWords[uniform(rng, 0, static_cast<std::uint32_t>(std::size(kWords)) - 1)];
  if (chance(rng, 0.3)) s += std::to_string(uniform(rng, 0, 999));
  return s;
}

// Draws all the fields first, then walks them once to write the layout string, the keys and the
// pointer positions. make_row walks the same fields in the same order, so a change to what one
// pass emits needs the same change in the other.
gen_schema random_schema(std::mt19937& rng, const std::string& name) {
  gen_schema s;
  s.truth.section = name;
  const std::uint32_t count = uniform(rng, 1, 7);
  bool any_pointer = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    gen_field f;
    static constexpr int kind_weights[] = {58, 24, 10, 8};
    f.kind = "ntab"[pick(rng, kind_weights)];
    if (f.kind == 'n') {
      static constexpr int code_weights[] = {20, 10, 8, 8, 5, 4, 5, 5, 3, 3, 8, 3, 4, 4, 2, 3};
      f.code = "IHBihbQqlLfed?cs"[pick(rng, code_weights)];
      if (f.code == 's') f.s_length = uniform(rng, 1, 5);
      static constexpr int style_weights[] = {25, 34, 15, 22, 4};
      f.style = static_cast<int>(pick(rng, style_weights));  // id, small, constant, random, zero
      f.base = uniform(rng, 0, 5000);
    } else {
      static constexpr int offset_weights[] = {300, 32, 32, 12, 5, 1, 1, 3};
      f.offset_code = "ILilHQqB"[pick(rng, offset_weights)];
      // One such field marks the whole schema, because then every data piece of the file has to
      // lie within reach of a single byte.
      if (f.offset_code == 'B') s.tiny = true;
      if (f.kind != 't') {
        if (chance(rng, 0.12)) f.gap = uniform(rng, 1, 3);
        static constexpr int count_weights[] = {300, 60, 4, 1};
        f.count_code = "IHBQ"[pick(rng, count_weights)];
        f.always_empty = chance(rng, 0.01);
      }
      any_pointer = true;
    }
    if (chance(rng, 0.08)) f.pad_before = uniform(rng, 1, 3);
    if (chance(rng, 0.05)) f.zero_item = true;
    s.fields.push_back(f);
  }
  if (!any_pointer && chance(rng, 0.6)) {  // most sections hold a string or an array
    gen_field f;
    f.kind = 't';
    // The upper bound is the size itself, so the text field can also land after the last field. It
    // keeps the default 4-byte style code 'I' and has no padding.
    s.fields.insert(s.fields.begin() + uniform(rng, 0, static_cast<std::uint32_t>(s.fields.size())), f);
  }
  if (chance(rng, 0.1)) s.trailing_pad = uniform(rng, 1, 3);

  // The layout and the truth.
  std::string layout = "<";
  std::uint32_t position = 0;
  // Appends one layout item and moves position by its size, so position is at any time the row
  // offset of the next item.
  auto item = [&](std::uint32_t n, char code) {
    if (!layout.ends_with('<') && chance(rng, 0.3)) layout += ' ';
    // A count of 1 is usually left out but sometimes spelled, giving both "I" and "1I" for the
    // same item. For 's' the count is the string's length, so it is written even when it is 1.
    if (n != 1 || code == 's' || (n == 1 && chance(rng, 0.1))) layout += std::to_string(n);
    layout += code;
    position += n * code_width(code);
  };
  int index = 0;
  for (const gen_field& f : s.fields) {
    // A count of zero adds text to the layout but no bytes: position stays put, no key is made,
    // and make_row emits nothing for it.
    if (f.zero_item) item(0, 'H');
    if (f.pad_before > 0) item(f.pad_before, 'x');
    // The index runs over all kinds together, so a number, a text and an array in this order
    // become value0, text1 and list2.
    const std::string key = std::string(f.kind == 'n'   ? "value"
                                        : f.kind == 't' ? "text"
                                                        : "list") +
                            std::to_string(index++);
    s.truth.keys.push_back(key);
    s.truth.values += f.kind;
    if (f.kind == 'n') {
      if (f.code == 's') {
        item(f.s_length, 's');
      } else {
        item(1, f.code);
      }
      continue;
    }
    pointer_field p;
    p.kind = f.kind;
    // Taken before item() moves position on. An array at position 4 with a 4-byte offset, a gap of
    // 2 and a 2-byte count gets position 4 and count_position 10, and the next field starts at 12.
    p.position = position;
    p.width = code_width(f.offset_code);
    item(1, f.offset_code);
    if (f.kind != 't') {
      if (f.gap > 0) item(f.gap, 'x');
      p.count_position = position;
      p.count_width = code_width(f.count_code);
      item(1, f.count_code);
    }
    s.truth.pointers.push_back(p);
  }
  if (s.trailing_pad > 0) item(s.trailing_pad, 'x');
  s.truth.layout = layout;
  // Pad bytes are included. assemble_file reserves this many bytes for each row, so the pieces
  // from make_row must add up to exactly this length.
  s.truth.entry_length = position;
  return s;
}

// Codes with special byte patterns return from the first switch; the integer codes leave it
// through default and get their value from the style in the second one.
std::string number_bytes(std::mt19937& rng, const gen_field& f, std::uint32_t row) {
  const std::uint32_t width = f.code == 's' ? f.s_length : code_width(f.code);
  switch (f.code) {
    case '?':
      // Only 0 and 1 are written, whatever the style.
      return std::string(1, static_cast<char>(f.style == 4 ? 0 : uniform(rng, 0, 1)));
    case 'c':
    case 's': {
      std::string s;
      for (std::uint32_t i = 0; i < width; ++i)
        s += f.style == 4 ? '\0' : static_cast<char>(uniform(rng, 0, 255));
      return s;
    }
    // With the exponent bias of 15, exponents 10 to 20 give magnitudes from 2^-5 = 0.03125 to just
    // under 64, so infinities and NaN cannot occur.
    case 'e': {  // a finite half: sign, exponent 10..20, any mantissa
      if (f.style == 4) return le_bytes(0, 2);
      const std::uint32_t bits =
          (uniform(rng, 0, 1) << 15) | (uniform(rng, 10, 20) << 10) | uniform(rng, 0, 1023);
      return le_bytes(bits, 2);
    }
    // Style 1 gives quarters from -50000 to 50000 and style 2 a constant quarter value. Styles 0
    // and 3 share the last branch, where dividing by 3000 mostly leaves a fraction that has no
    // exact binary form.
    case 'f':
    case 'd': {
      // Round values (whose low mantissa bytes are zero) and values of every bit.
      double v = f.style == 4   ? 0.0
                 : f.style == 2 ? static_cast<double>(f.base) / 4
                 : f.style == 1 ? uniform(rng, 0, 400000) / 4.0 - 50000
                                : uniform(rng, 1, 4000000) / 3000.0;
      if (f.code == 'f') {
        const float g = static_cast<float>(v);
        std::uint32_t bits = 0;
        // Copies the bit pattern rather than converting the number; le_bytes then fixes the byte
        // order whatever the host uses.
        std::memcpy(&bits, &g, 4);
        return le_bytes(bits, 4);
      }
      std::uint64_t bits = 0;
      std::memcpy(&bits, &v, 8);
      return le_bytes(bits, 8);
    }
    default:
      break;
  }
  std::uint64_t v = 0;
  switch (f.style) {
    case 0:
      // Counts up from base within one section of one file. Narrow codes wrap: with base 254 a
      // one-byte field holds 254, 255, 0.
      v = f.base + row;
      break;
    case 1:
      v = uniform(rng, 0, 100);
      break;
    case 2:
      v = f.base;
      break;
    case 3:
      v = (static_cast<std::uint64_t>(rng()) << 32) | rng();
      break;
    default:
      v = 0;
      break;
  }
  if (layout_code_facts(f.code).is_signed) {
    // Negating in 64 bits and cutting to the width keeps two's complement: 5 becomes -5, stored as
    // FB in one byte. Style 1 stays within 100, so the negative value fits even a signed byte.
    if (f.style == 1 && chance(rng, 0.3)) v = static_cast<std::uint64_t>(-static_cast<std::int64_t>(v));
  }
  return le_bytes(v, width);
}

// What one generated file holds while it is being planned.
struct file_builder {
  std::mt19937& rng;
  planned_file plan;
  std::vector<int> strings;  // data pieces that are strings
  std::vector<int> arrays;   // data pieces that are arrays
  // The three switches are drawn once per attempt: data may go ahead of the rows, data may go
  // between row blocks, and pieces are aligned.
  bool data_before = false;
  bool gaps = false;
  bool align = false;

  // Stores a piece, chooses its region and returns its index. With both data_before and gaps set,
  // about 50% go to region 0, 15% between blocks and 35% keep the default region at the end.
  int add_piece(std::string bytes, std::uint32_t alignment, bool tiny) {
    data_piece p;
    p.bytes = std::move(bytes);
    p.align = align ? alignment : 1;
    if (tiny) {
      p.region = 0;
    } else if (data_before && chance(rng, 0.5)) {
      p.region = 0;
    } else if (gaps && chance(rng, 0.3)) {
      p.region = -2;  // a region between row blocks, chosen once the blocks are known
    }
    plan.data.push_back(std::move(p));
    return static_cast<int>(plan.data.size()) - 1;
  }

  // Returns an offset to a new string or to one already planned. The first string of a file has
  // nothing to share and is always new.
  row_piece string_offset(std::uint32_t width, bool tiny) {
    row_piece r;
    r.width = width;
    static constexpr int weights[] = {68, 14, 6, 6, 6};  // new, shared, inside another, empty, another's end
    const std::size_t how = strings.empty() ? 0 : pick(rng, weights);
    if (how == 0 || how == 3) {
      const std::string text = how == 3 ? std::string() : random_text(rng);
      // The terminator belongs to the piece, which is why the length further down is the piece's
      // size minus 1.
      r.target = add_piece(text + '\0', 1, tiny);
      strings.push_back(r.target);
      return r;
    }
    r.target = strings[uniform(rng, 0, static_cast<std::uint32_t>(strings.size()) - 1)];
    if (tiny && plan.data[static_cast<std::size_t>(r.target)].region != 0) return string_offset(width, false);
    const std::uint32_t length =
        static_cast<std::uint32_t>(plan.data[static_cast<std::size_t>(r.target)].bytes.size()) - 1;
    if (how == 2 && length > 1) {
      // Inside: at a character boundary, so that the rest is still UTF-8.
      const std::string& text = plan.data[static_cast<std::size_t>(r.target)].bytes;
      // For "ñandú", 7 bytes long, a draw of 1 hits the second byte of "ñ" and moves to 2, the
      // "a". A draw of 6 hits the second byte of "ú" and moves to 7, the terminator, which reads
      // as an empty string.
      std::uint32_t d = uniform(rng, 1, length - 1);
      while (d < length && (static_cast<unsigned char>(text[d]) & 0xC0) == 0x80) ++d;
      r.delta = d;
    } else if (how == 4) {
      // Points at the terminator of a non-empty string, so the text is empty although its offset
      // shares that string's piece.
      r.delta = length;
    }
    return r;
  }

  // Appends the offset, the gap and the count, in the order in which random_schema laid them out.
  // An empty array still needs some offset, and that one may be junk because no element is read
  // through it.
  void array_value(const gen_field& f, bool tiny, std::vector<row_piece>& row) {
    const std::uint32_t width = code_width(f.offset_code);
    const std::uint32_t element = f.kind == 'a' ? 4 : 2;
    std::uint32_t count = f.always_empty || chance(rng, 0.12) ? 0 : uniform(rng, 1, 6);
    row_piece offset;
    offset.width = width;
    if (count == 0) {
      static constexpr int junk_weights[] = {40, 25, 20, 15};  // zero, random, some piece, past the end
      switch (pick(rng, junk_weights)) {
        case 0:
          offset.bytes = le_bytes(0, width);
          break;
        case 1:
          offset.bytes = le_bytes(rng(), width);
          break;
        case 2:
          if (!plan.data.empty()) {
            offset.target =
                static_cast<int>(uniform(rng, 0, static_cast<std::uint32_t>(plan.data.size()) - 1));
            // target falls back to -1, its value for literal bytes, and the check below then
            // writes zero, as it also does when no data is planned yet.
            if (tiny && plan.data[static_cast<std::size_t>(offset.target)].region != 0) offset.target = -1;
          }
          if (offset.target < 0) offset.bytes = le_bytes(0, width);
          break;
        default:
          // Cut to the width: FFF0 for a 2-byte offset, while an 8-byte one keeps the value with
          // zero upper bytes.
          offset.bytes = le_bytes(0xFFFFFFF0u, width);
          break;
      }
    } else if (!arrays.empty() && chance(rng, 0.1) &&
               plan.data[static_cast<std::size_t>(arrays.back())].bytes.size() % element == 0 &&
               (!tiny || plan.data[static_cast<std::size_t>(arrays.back())].region == 0)) {
      offset.target = arrays.back();  // the same array as another row
      // The count is recomputed for this field's element size, since the piece may come from the
      // other kind: three 4-byte elements are 12 bytes, which a 'b' field reads as six. The size
      // check above stops an 'a' field from sharing a piece of, say, 6 bytes.
      count = static_cast<std::uint32_t>(plan.data[static_cast<std::size_t>(arrays.back())].bytes.size()) /
              element;
      // Caps the recomputed count at what the count's code can hold.
      count = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, layout_code_range(f.count_code).max));
    } else {
      std::string bytes;
      // Chosen per array, not per element: either all values are at most 1000 or all are arbitrary
      // bits cut to the element size.
      const bool small = chance(rng, 0.7);
      for (std::uint32_t i = 0; i < count; ++i) {
        bytes += le_bytes(small ? uniform(rng, 0, 1000) : rng(), element);
      }
      offset.target = add_piece(bytes, element, tiny);
      arrays.push_back(offset.target);
    }
    row.push_back(offset);
    if (f.gap > 0) row.push_back({std::string(f.gap, '\0')});
    row.push_back({le_bytes(count, code_width(f.count_code))});
  }

  // Emits the pieces of one row in field order. index only affects numbers that count up from row
  // to row.
  std::vector<row_piece> make_row(const gen_schema& s, std::uint32_t index) {
    std::vector<row_piece> row;
    for (const gen_field& f : s.fields) {
      if (f.pad_before > 0) row.push_back({std::string(f.pad_before, '\0')});
      if (f.kind == 'n') {
        row.push_back({number_bytes(rng, f, index)});
      } else if (f.kind == 't') {
        row.push_back(string_offset(code_width(f.offset_code), s.tiny));
      } else {
        array_value(f, s.tiny, row);
      }
    }
    if (s.trailing_pad > 0) row.push_back({std::string(s.trailing_pad, '\0')});
    return row;
  }
};

// Mostly 2 to 16 rows, but 3% of sections are empty and 8% have a single row.
std::uint32_t row_count(std::mt19937& rng) {
  static constexpr int weights[] = {3, 8, 50, 30, 9};
  switch (pick(rng, weights)) {
    case 0:
      return 0;
    case 1:
      return 1;
    case 2:
      return uniform(rng, 2, 6);
    case 3:
      return uniform(rng, 7, 16);
    default:
      return uniform(rng, 17, 40);
  }
}

const char* const kTableNames[] = {"t_costume.tbl", "t_dlc.tbl",   "t_item.tbl",   "t_recipe.tbl",
                                   "t_shop.tbl",    "t_skill.tbl", "t_viewer.tbl", "t_voice.tbl"};
// generate_game takes up to 8 distinct names from here. Each must fit the 64-byte name field of
// the directory, where assemble_file cuts longer ones.
const char* const kSectionNames[] = {"ItemData", "ShopInfo",     "ShopGoods", "costume",   "名前表",
                                     "ñandú",    "MapIcon",      "QuestList", "recipe",    "skill",
                                     "voice",    "DLCTableData", "S",         "ViewerData"};

}  // namespace

// Makes one record per schema, in the order given. The entry length is stored twice, on the record
// and inside its schema.
field_value truth_catalogue(const std::vector<truth_schema>& schemas) {
  value_list records;
  for (const truth_schema& s : schemas) {
    value_list keys;
    for (const std::string& k : s.keys) keys.emplace_back(k);
    json_object schema({{"schema", s.layout},
                        {"sch_len", field_value(s.entry_length)},
                        {"keys", std::move(keys)},
                        {"values", s.values}});
    records.emplace_back(json_object({{"table_header", s.section},
                                      {"schema_length", field_value(s.entry_length)},
                                      {"schema", std::move(schema)}}));
  }
  return records;
}

// Works in two passes: the first gives each block and piece a position, the second writes bytes
// and resolves references. A row may point at data that lies after it, so its offsets cannot be
// written before all positions are known.
std::optional<std::string> assemble_file(const planned_file& file) {
  const std::size_t n = file.sections.size();
  std::vector<std::size_t> order = file.row_order;
  if (order.empty()) {
    for (std::size_t i = 0; i < n; ++i) order.push_back(i);
  }
  // Where everything goes: header and directory, region 0, then each block of rows and its region.
  std::vector<std::uint64_t> piece_at(file.data.size(), 0);
  std::vector<std::uint64_t> rows_at(n, 0);
  // The header takes 8 bytes (a 4-byte mark and the section count), and each directory entry 80: a
  // 64-byte name and four 4-byte numbers.
  std::uint64_t at = 8 + 80 * static_cast<std::uint64_t>(n);
  auto place_region = [&](int region) {
    for (std::size_t i = 0; i < file.data.size(); ++i) {
      const data_piece& p = file.data[i];
      // Negative regions mean the one after the last block. Regions must not exceed the number of
      // sections, because only 0 to n are visited, and a piece's align must not be 0.
      const int r = p.region < 0 ? static_cast<int>(n) : p.region;
      if (r != region) continue;
      while (at % p.align != 0) ++at;
      piece_at[i] = at;
      at += p.bytes.size();
    }
  };
  place_region(0);
  for (std::size_t k = 0; k < n; ++k) {
    const planned_section& s = file.sections[order[k]];
    // Stored by directory index although blocks are visited in file order. With order {2, 0, 1},
    // section 2's rows come first and region 1 follows them.
    rows_at[order[k]] = at;
    at += static_cast<std::uint64_t>(s.entry_length) * s.rows.size();
    place_region(static_cast<int>(k) + 1);
  }

  // Starting from zeros fills the alignment gaps without writing them separately.
  std::string bytes(at, '\0');
  // Replaces as many bytes as it is given, so the file keeps its size as long as the write stays
  // inside it.
  auto put = [&](std::uint64_t where, const std::string& b) { bytes.replace(where, b.size(), b); };
  put(0, "#TBL" + le_bytes(n, 4));
  for (std::size_t i = 0; i < n; ++i) {
    const planned_section& s = file.sections[i];
    std::string name = s.name;
    name.resize(64, '\0');
    put(8 + 80 * i, name + le_bytes(s.crc, 4) + le_bytes(rows_at[i], 4) + le_bytes(s.entry_length, 4) +
                        le_bytes(s.rows.size(), 4));
  }
  for (std::size_t i = 0; i < file.data.size(); ++i) put(piece_at[i], file.data[i].bytes);
  for (std::size_t i = 0; i < n; ++i) {
    // Runs on from row to row without a reset, so a row whose pieces do not add up to entry_length
    // would shift the rows after it.
    std::uint64_t where = rows_at[i];
    for (const std::vector<row_piece>& row : file.sections[i].rows) {
      for (const row_piece& p : row) {
        if (p.target < 0) {
          put(where, p.bytes);
          where += p.bytes.size();
          continue;
        }
        const std::uint64_t offset = piece_at[static_cast<std::size_t>(p.target)] + p.delta;
        // An offset of 300 in one byte leaves 300 >> 8 = 1, so the plan is rejected instead of
        // being written with a cut offset. Width 8 skips the test, as shifting by 64 bits is
        // undefined.
        if (p.width < 8 && offset >> (8 * p.width) != 0) return std::nullopt;
        put(where, le_bytes(offset, p.width));
        where += p.width;
      }
    }
  }
  return bytes;
}

// Draws a pool of schemas, then fills files from it, preferring schemas not written yet. Files and
// truth are recorded only for plans that assemble, so the truth lists just the sections that
// really occur.
generated_game generate_game(std::mt19937& rng) {
  generated_game game;
  // The pool of schemas: distinct names, now and then a tiny one alone in its file.
  std::vector<std::string> names(std::begin(kSectionNames), std::end(kSectionNames));
  std::shuffle(names.begin(), names.end(), rng);
  const std::uint32_t pool_size = uniform(rng, 3, 8);
  std::vector<gen_schema> pool;
  for (std::uint32_t i = 0; i < pool_size; ++i) pool.push_back(random_schema(rng, names[i]));
  std::map<std::size_t, std::uint64_t> rows_of;

  std::vector<std::string> tables(std::begin(kTableNames), std::end(kTableNames));
  std::shuffle(tables.begin(), tables.end(), rng);
  const std::uint32_t file_count = uniform(rng, 2, 6);
  // Set only after a file is assembled, so the schemas of a dropped file can still be taken by
  // later files.
  std::vector<bool> used(pool.size(), false);
  for (std::uint32_t fi = 0; fi < file_count; ++fi) {
    // The sections of this file: unused schemas first, so that each occurs somewhere.
    std::vector<std::size_t> chosen;
    std::vector<std::size_t> unused;
    for (std::size_t i = 0; i < pool.size(); ++i) {
      if (!used[i]) unused.push_back(i);
    }
    const std::uint32_t want = uniform(rng, 1, 4);
    const std::uint32_t left = file_count - fi;
    // Spreads the unused schemas over the remaining files, rounding up. With 7 unused, 3 files
    // left and want 1, this file takes (7 + 2) / 3 = 3; the next takes (4 + 1) / 2 = 2.
    const std::size_t take_unused =
        std::min<std::size_t>(unused.size(), std::max<std::size_t>((unused.size() + left - 1) / left, want));
    for (std::size_t i = 0; i < take_unused; ++i) chosen.push_back(unused[i]);
    while (chosen.size() < want) {
      const std::size_t c = uniform(rng, 0, static_cast<std::uint32_t>(pool.size()) - 1);
      // A section occurs at most once per file. Schemas used earlier may be drawn again, which is
      // how a section gets into several files.
      if (std::find(chosen.begin(), chosen.end(), c) == chosen.end()) chosen.push_back(c);
      // A pool of 3 cannot supply 4 distinct sections; without this stop the loop would not end.
      if (chosen.size() == pool.size()) break;
    }
    // A tiny schema (1-byte offsets) gets a file of its own with few rows.
    const auto tiny = std::find_if(chosen.begin(), chosen.end(), [&](std::size_t c) { return pool[c].tiny; });
    // With one section the header and directory already take 88 bytes, leaving 168 that a 1-byte
    // offset can reach. The other chosen schemas are dropped here and stay available if unused.
    if (tiny != chosen.end()) chosen = {*tiny};
    std::shuffle(chosen.begin(), chosen.end(), rng);

    for (int attempt = 0;; ++attempt) {
      // The values follow the member order of file_builder. Each attempt starts with an empty plan
      // and new draws.
      file_builder b{rng, {}, {}, {}, chance(rng, 0.3), chance(rng, 0.2), chance(rng, 0.5)};
      std::vector<std::uint32_t> counts;
      for (std::size_t c : chosen) {
        const gen_schema& s = pool[c];
        planned_section ps;
        ps.name = s.truth.section;
        ps.crc = rng();
        ps.entry_length = s.truth.entry_length;
        // For a tiny schema the upper limit shrinks with the attempts: 3 rows, then 2, then 1, so
        // that a retry has less data to fit.
        const std::uint32_t rows =
            s.tiny ? uniform(rng, 1, static_cast<std::uint32_t>(3 - std::min(attempt, 2))) : row_count(rng);
        for (std::uint32_t r = 0; r < rows; ++r) ps.rows.push_back(b.make_row(s, r));
        counts.push_back(rows);
        b.plan.sections.push_back(std::move(ps));
      }
      if (chance(rng, 0.2)) {  // bytes nothing points at
        std::string junk;
        for (std::uint32_t i = uniform(rng, 1, 8); i > 0; --i)
          junk += static_cast<char>(uniform(rng, 1, 255));
        // Added after the rows are made, so no row can have picked this piece's index.
        b.add_piece(junk, 1, false);
      }
      if (chance(rng, 0.2)) {
        for (std::size_t i = 0; i < chosen.size(); ++i) b.plan.row_order.push_back(i);
        std::shuffle(b.plan.row_order.begin(), b.plan.row_order.end(), rng);
      }
      for (data_piece& p : b.plan.data) {
        // Must happen before assembly, which would treat -2 like any negative region and put the
        // piece at the end. The upper bound is inclusive, so the region after the last block is
        // possible too.
        if (p.region == -2)
          p.region = static_cast<int>(uniform(rng, 0, static_cast<std::uint32_t>(chosen.size())));
      }
      if (std::optional<std::string> bytes = assemble_file(b.plan)) {
        game.files.push_back({tables[fi], std::move(*bytes)});
        for (std::size_t i = 0; i < chosen.size(); ++i) {
          used[chosen[i]] = true;
          // Added up over files, and only for the attempt that succeeded; a missing entry starts
          // at 0.
          rows_of[chosen[i]] += counts[i];
        }
        break;
      }
      // Reached after 51 failed attempts, so a game can hold fewer files than file_count.
      if (attempt == 50) break;  // a tiny schema whose data does not fit: the file is left out
    }
  }
  for (std::size_t i = 0; i < pool.size(); ++i) {
    if (!used[i]) continue;
    truth_schema t = pool[i].truth;
    t.rows = rows_of[i];
    game.truth.push_back(std::move(t));
  }
  return game;
}

}  // namespace veshdlc::testing
