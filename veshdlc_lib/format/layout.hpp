// Layout strings: the binary form of one row as a sequence of fixed-size values.
//
//   layout := order item*        order := '<' | '>' | '!' | '='
//   item   := [count] code       (spaces between items are ignored)
//
//   code  bytes  value                         code  bytes  value
//   x     1      none (zero byte / skipped)    q Q   8      signed / unsigned integer
//   c     1      byte string of length 1       e     2      IEEE half precision
//   b B   1      signed / unsigned integer     f     4      IEEE single precision
//   ?     1      boolean                       d     8      IEEE double precision
//   h H   2      signed / unsigned integer     s     count  one byte string of `count` bytes
//   i I l L 4    signed / unsigned integer
//
// '<' is little-endian, '>' and '!' big-endian, '=' the host's order; sizes are standard and nothing
// is aligned. A layout without an order character, or with any other code, is rejected.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format/field_value.hpp"

namespace veshdlc {

// A layout, count, or value problem. The description names the layout and, for values, the
// value's position; callers add the file, section, row and field.
class layout_error : public std::runtime_error {
 public:
  explicit layout_error(const std::string& what, std::size_t value_index = static_cast<std::size_t>(-1))
      : std::runtime_error(what), value_index_(value_index) {}

  // The position of the value that could not be packed, or SIZE_MAX for any other problem.
  std::size_t value_index() const { return value_index_; }

 private:
  std::size_t value_index_;
};

// The largest record a layout may describe; a layout asking for more is rejected before anything
// is allocated for it.
constexpr std::size_t kMaxLayoutSize = std::size_t{1} << 31;

// What packing accepts for a value of one layout code; checks outside a run (a mod file's schema)
// ask for it too.
struct code_range {
  enum class kind {
    none,     // x, or not a code: no value
    integer,  // integers (true and false as 1 and 0) from min to max
    number,   // any number or boolean whose magnitude, when finite, is below `below`
    any,      // ?: any value
    bytes,    // c and s: byte strings only, which no mod file holds
  };
  kind what = kind::none;
  std::int64_t min = 0;
  std::uint64_t max = 0;
  double below = 0;  // infinity for d
};

// What one layout code is: the bytes a value of it takes and what packing accepts for it.
struct code_facts {
  std::size_t width = 0;   // bytes of one value (of one byte of the string for s); 0: not a code
  bool is_signed = false;  // b h i l q
  code_range range;

  constexpr bool integer() const { return range.what == code_range::kind::integer; }
};

namespace layout_detail {

constexpr code_facts integer_facts(std::size_t width, bool is_signed) {
  code_facts f{width, is_signed, {code_range::kind::integer}};
  const auto bits = static_cast<unsigned>(8 * width);
  if (is_signed) {
    f.range.max = UINT64_MAX >> (65 - bits);
    f.range.min = -static_cast<std::int64_t>(f.range.max) - 1;
  } else {
    f.range.max = UINT64_MAX >> (64 - bits);
  }
  return f;
}

constexpr code_facts facts_of(char code) {
  switch (code) {
    case 'b':
      return integer_facts(1, true);
    case 'B':
      return integer_facts(1, false);
    case 'h':
      return integer_facts(2, true);
    case 'H':
      return integer_facts(2, false);
    case 'i':
    case 'l':
      return integer_facts(4, true);
    case 'I':
    case 'L':
      return integer_facts(4, false);
    case 'q':
      return integer_facts(8, true);
    case 'Q':
      return integer_facts(8, false);
    case 'e':
      // double_to_half rounds 65520, halfway between the largest half (65504) and 2^16, up to
      // infinity; anything smaller rounds to a finite half.
      return {2, false, {code_range::kind::number, 0, 0, 65520.0}};
    case 'f':
      // The same for floats: halfway between FLT_MAX (2^128 - 2^104) and 2^128.
      return {4, false, {code_range::kind::number, 0, 0, 0x1p128 - 0x1p103}};
    case 'd':
      return {8, false, {code_range::kind::number, 0, 0, std::numeric_limits<double>::infinity()}};
    case '?':
      return {1, false, {code_range::kind::any}};
    case 'c':
    case 's':
      return {1, false, {code_range::kind::bytes}};
    case 'x':
      return {1, false, {code_range::kind::none}};
    default:
      return {};
  }
}

// Every code's facts by character: packing and unpacking look each value's code up here.
inline constexpr auto kCodeFacts = [] {
  std::array<code_facts, 128> table{};
  for (std::size_t c = 0; c < table.size(); ++c) table[c] = facts_of(static_cast<char>(c));
  return table;
}();

}  // namespace layout_detail

// The facts of a layout code; all zero (width 0, kind none) for a character that is not a code.
constexpr code_facts layout_code_facts(char code) {
  const auto c = static_cast<unsigned char>(code);
  return c < layout_detail::kCodeFacts.size() ? layout_detail::kCodeFacts[c] : code_facts{};
}

constexpr code_range layout_code_range(char code) {
  return layout_code_facts(code).range;
}

// The unsigned integer code of `width` bytes (B H I Q), or '\0' for any other width.
constexpr char unsigned_code(std::size_t width) {
  switch (width) {
    case 1:
      return 'B';
    case 2:
      return 'H';
    case 4:
      return 'I';
    case 8:
      return 'Q';
    default:
      return '\0';
  }
}

struct layout_item {
  char code = 'x';
  std::size_t count = 1;  // repeat count, or the byte length for 's'

  // Values the item holds: none for 'x', one byte string for 's', else count.
  std::size_t value_count() const { return code == 'x' ? 0 : code == 's' ? 1 : count; }
};

// Where one value of a record lies: its code, its first byte and its length.
struct value_place {
  char code = 'x';
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

// Layouts with at most this many values keep the place of each, so one value can be read alone.
constexpr std::size_t kMaxPlacedValues = 4096;

class layout {
 public:
  // Parses the layout string; throws layout_error quoting it when it is not valid.
  explicit layout(std::string_view text);

  const std::string& text() const { return text_; }
  bool big_endian() const { return big_endian_; }
  const std::vector<layout_item>& items() const { return items_; }
  std::size_t size() const { return size_; }              // bytes of one packed record
  std::size_t value_count() const { return value_count_; }  // values one record holds
  // One place per value, or none when the layout holds more than kMaxPlacedValues values.
  const std::vector<value_place>& places() const { return places_; }
  // Where unpacking and packing again may change bytes: '?' and 'f' values and 'x' bytes (empty
  // when places() is).
  const std::vector<value_place>& unsettled() const { return unsettled_; }

 private:
  std::string text_;
  bool big_endian_ = false;
  std::vector<layout_item> items_;
  std::size_t size_ = 0;
  std::size_t value_count_ = 0;
  std::vector<value_place> places_;
  std::vector<value_place> unsettled_;
};

inline std::size_t layout_size(const layout& l) { return l.size(); }

// The codes of a layout's values by index, found without listing every value (a layout may hold
// millions). Asked for in increasing order of index, it walks the items once.
class layout_value_codes {
 public:
  explicit layout_value_codes(const layout& l) : items_(&l.items()) {}
  explicit layout_value_codes(const layout&&) = delete;  // it keeps the layout's items

  // The code of value `index`, or 'x' past the last value.
  char at(std::size_t index);

 private:
  const std::vector<layout_item>* items_;
  std::size_t item_ = 0;
  std::size_t first_ = 0;  // the index of the first value of (*items_)[item_]
};

// Unpacks exactly layout_size(l) bytes; appends the values to out. Throws layout_error when the
// byte count differs.
void layout_unpack(const layout& l, std::string_view bytes, std::vector<field_value>& out);

// Unpacks value `index` alone, as layout_unpack would give it. REQUIRES: bytes.size() == l.size(),
// index < l.places().size().
field_value layout_unpack_value(const layout& l, std::string_view bytes, std::size_t index);

// Reads value `index` when its code is an integer code (b B h H i I l L q Q): the integer
// layout_unpack_value would give, except that a 'Q' value above INT64_MAX gives INT64_MAX, as
// offsets and counts are read. Returns false, out unchanged, for any other code.
// REQUIRES: bytes.size() == l.size(), index < l.places().size().
bool layout_unpack_integer_at(const layout& l, std::string_view bytes, std::size_t index, std::int64_t& out);

// Where an integer value of a little-endian layout lies in a record, for reading and packing it
// straight from the record's bytes, row after row, as layout_unpack_integer_at and
// layout_pack_integer_at do.
struct integer_slot {
  std::uint32_t at = 0;
  std::uint32_t width = 0;  // 0: not such an integer; read and packed through the layout instead
  bool is_signed = false;
  bool unsigned64 = false;  // 'Q': read as at most INT64_MAX
  std::uint64_t max = 0;
};

// The slot of value `index`: width 0 for a big-endian layout or a code that is not an integer's.
// REQUIRES: index < l.places().size().
integer_slot layout_integer_slot(const layout& l, std::size_t index);

// What layout_unpack_integer_at reads at the slot. REQUIRES: slot.width != 0.
inline std::int64_t read_slot(const char* record, const integer_slot& slot) {
  const char* p = record + slot.at;
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    switch (slot.width) {
      case 1:
        v = static_cast<unsigned char>(*p);
        break;
      case 2: {
        std::uint16_t w = 0;
        std::memcpy(&w, p, 2);
        v = w;
        break;
      }
      case 4: {
        std::uint32_t w = 0;
        std::memcpy(&w, p, 4);
        v = w;
        break;
      }
      default:
        std::memcpy(&v, p, 8);
        break;
    }
  } else {
    for (std::uint32_t k = slot.width; k-- > 0;) v = (v << 8) | static_cast<unsigned char>(p[k]);
  }
  if (slot.unsigned64) return v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(v);
  if (slot.is_signed && slot.width < 8) {
    const unsigned unused = 64 - 8 * slot.width;
    return static_cast<std::int64_t>(v << unused) >> unused;
  }
  return static_cast<std::int64_t>(v);
}

// Packs v at the slot as layout_pack_integer_at does; false (record unchanged) when the slot's
// code cannot hold it. REQUIRES: slot.width != 0.
inline bool write_slot(char* record, const integer_slot& slot, std::uint64_t v) {
  if (v > slot.max) return false;
  char* p = record + slot.at;
  if constexpr (std::endian::native == std::endian::little) {
    switch (slot.width) {
      case 1:
        *p = static_cast<char>(v);
        return true;
      case 2: {
        const auto w = static_cast<std::uint16_t>(v);
        std::memcpy(p, &w, 2);
        return true;
      }
      case 4: {
        const auto w = static_cast<std::uint32_t>(v);
        std::memcpy(p, &w, 4);
        return true;
      }
      default:
        std::memcpy(p, &v, 8);
        return true;
    }
  }
  for (std::uint32_t k = 0; k < slot.width; ++k, v >>= 8) p[k] = static_cast<char>(v & 0xFF);
  return true;
}

// Whether packing what layout_unpack gives for the record yields the record's own bytes: true
// unless a '?' byte is neither 0 nor 1, an 'x' byte is not 0, or an 'f' value is a signalling NaN
// (which the conversion to double quiets). REQUIRES: l.places() is not empty or l holds no value,
// record.size() == l.size().
bool layout_round_trips(const layout& l, std::string_view record);

// Packs value `index` of a record in place, as layout_pack would pack the integer v. Returns false
// (record unchanged) when the value's code is not an integer code or cannot hold v.
// REQUIRES: index < l.places().size(), record holds l.size() bytes.
bool layout_pack_integer_at(const layout& l, std::size_t index, std::uint64_t v, char* record);

// Packs values (exactly value_count() of them) and appends layout_size(l) bytes to out. Throws
// layout_error (out unchanged) on a wrong count or a value its code cannot hold.
void layout_pack(const layout& l, const std::vector<field_value>& values, std::string& out);

// layout_pack into dst, which has room for layout_size(l) bytes. Throws as layout_pack does; dst
// then holds unspecified bytes.
void layout_pack_at(const layout& l, const std::vector<field_value>& values, char* dst);

// What the value at place `index` of a layout can hold, for messages: "an integer from 0 to 255",
// "a number", ...; empty when the layout gives its values no places.
std::string layout_value_holds(const layout& l, std::size_t index);

}  // namespace veshdlc
