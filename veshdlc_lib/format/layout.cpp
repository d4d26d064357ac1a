#include "format/layout.hpp"

#include <bit>
#include <cstring>
#include <cstdint>
#include <limits>

#include "format/text_form.hpp"

namespace veshdlc {

namespace {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian hosts are not supported");
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "the e, f and d codes need IEEE 754 float and double");

[[noreturn]] void throw_bad_layout(std::string_view text, std::string_view why) {
  std::string message = "layout '";
  message.append(text);
  message += "' ";
  message.append(why);
  throw layout_error(message);
}

[[noreturn]] void throw_bad_value(const layout& l, std::size_t index, const field_value& value,
                                  std::string_view why, char code) {
  std::string message = "value ";
  message += std::to_string(index);
  message += " (";
  message += text_form(value);
  message += ") ";
  message.append(why);
  message += " for code '";
  message += code;
  message += "' in layout '";
  message += l.text();
  message += '\'';
  throw layout_error(message, index);
}

std::uint64_t byte_swapped(std::uint64_t v) {
  v = ((v & 0x00FF00FF00FF00FFULL) << 8) | ((v >> 8) & 0x00FF00FF00FF00FFULL);
  v = ((v & 0x0000FFFF0000FFFFULL) << 16) | ((v >> 16) & 0x0000FFFF0000FFFFULL);
  return (v << 32) | (v >> 32);
}

// Fixed-width unsigned integers in either byte order.
std::uint64_t read_uint(const char* p, std::size_t width, bool big_endian) {
  if (width == 8 || width == 4 || width == 2) {
    // One load and, when the orders differ, one byte swap.
    std::uint64_t v = 0;
    if (width == 8) {
      std::memcpy(&v, p, 8);
    } else if (width == 4) {
      std::uint32_t w = 0;
      std::memcpy(&w, p, 4);
      v = w;
    } else {
      std::uint16_t w = 0;
      std::memcpy(&w, p, 2);
      v = w;
    }
    if (big_endian != (std::endian::native == std::endian::big)) {
      v = byte_swapped(v) >> (64 - 8 * width);
    }
    return v;
  }
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < width; ++k) {
    const std::size_t at = big_endian ? k : width - 1 - k;
    v = (v << 8) | b[at];
  }
  return v;
}

void write_uint(char* p, std::uint64_t v, std::size_t width, bool big_endian) {
  for (std::size_t k = 0; k < width; ++k) {
    const std::size_t at = big_endian ? width - 1 - k : k;
    p[at] = static_cast<char>(v & 0xFF);
    v >>= 8;
  }
}

// IEEE half precision: 1 sign bit, 5 exponent bits (bias 15), 10 fraction bits.
double half_to_double(std::uint16_t h) {
  const std::uint64_t sign = static_cast<std::uint64_t>(h >> 15) << 63;
  const unsigned exponent = (h >> 10) & 0x1F;
  const std::uint64_t fraction = h & 0x3FF;
  if (exponent == 0x1F) {
    // Infinity, or a NaN whose payload moves to the top of the double's fraction (and back when packed).
    return std::bit_cast<double>(sign | (std::uint64_t{0x7FF} << 52) | (fraction << 42));
  }
  std::uint64_t bits;
  if (exponent != 0) {
    bits = (static_cast<std::uint64_t>(exponent - 15 + 1023) << 52) | (fraction << 42);
  } else if (fraction == 0) {
    bits = 0;
  } else {
    // Subnormal: fraction * 2^-24; normalise so the leading one becomes the implicit bit.
    const int lead = std::bit_width(fraction) - 1;  // 0..9
    const std::uint64_t mantissa = (fraction << (52 - lead)) & ((std::uint64_t{1} << 52) - 1);
    bits = (static_cast<std::uint64_t>(lead - 24 + 1023) << 52) | mantissa;
  }
  return std::bit_cast<double>(sign | bits);
}

// Rounds d to the nearest half (ties to even, subnormals included). Returns false when a finite d
// rounds to infinity.
bool double_to_half(double d, std::uint16_t& out) {
  const auto bits = std::bit_cast<std::uint64_t>(d);
  const auto sign = static_cast<std::uint16_t>((bits >> 48) & 0x8000);
  const auto exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
  if (exponent == 0x7FF) {
    if (fraction == 0) {
      out = static_cast<std::uint16_t>(sign | 0x7C00);
    } else {
      auto payload = static_cast<std::uint16_t>(fraction >> 42);
      if (payload == 0) payload = 0x200;  // keep it a NaN
      out = static_cast<std::uint16_t>(sign | 0x7C00 | payload);
    }
    return true;
  }
  if (exponent == 0) {  // zero or a double subnormal: far below half's smallest step
    out = sign;
    return true;
  }
  const int e = exponent - 1023;
  if (e > 15) return false;
  // The value is mantissa * 2^(exponent - 1075); express it in steps of 2^(max(e, -14) - 10), the
  // half's resolution at this magnitude, rounding to the nearest step.
  const std::uint64_t mantissa = fraction | (std::uint64_t{1} << 52);
  const int step_exponent = (e < -14 ? -14 : e) - 10;
  const int shift = step_exponent + 1075 - exponent;  // >= 42
  std::uint64_t steps = 0;
  if (shift <= 53) {
    steps = mantissa >> shift;
    const std::uint64_t rest = mantissa & ((std::uint64_t{1} << shift) - 1);
    const std::uint64_t halfway = std::uint64_t{1} << (shift - 1);
    if (rest > halfway || (rest == halfway && (steps & 1) != 0)) ++steps;
  }
  // steps carries the implicit bit for normal numbers, so a carry out of the fraction moves into
  // the exponent by itself.
  const std::uint64_t magnitude = e < -14 ? steps : (static_cast<std::uint64_t>(e + 14) << 10) + steps;
  if (magnitude >= 0x7C00) return false;
  out = static_cast<std::uint16_t>(sign | magnitude);
  return true;
}

// Rounds d to the nearest float. Returns false when a finite d rounds to infinity.
bool double_to_float(double d, float& out) {
  constexpr double kMax = std::numeric_limits<float>::max();  // 2^128 - 2^104
  constexpr double kOverflow = kMax + 0x1p103;                // halfway to 2^128; the tie goes up
  if (d >= kOverflow || d <= -kOverflow) {
    if (d == std::numeric_limits<double>::infinity() || d == -std::numeric_limits<double>::infinity()) {
      out = static_cast<float>(d);
      return true;
    }
    return false;
  }
  if (d > kMax) {
    out = std::numeric_limits<float>::max();
  } else if (d < -kMax) {
    out = -std::numeric_limits<float>::max();
  } else {
    out = static_cast<float>(d);  // NaN stays NaN
  }
  return true;
}

bool is_truthy(const field_value& v) {
  if (const bool* b = v.get_if<bool>()) return *b;
  if (const auto* i = v.get_if<std::int64_t>()) return *i != 0;
  if (const auto* u = v.get_if<std::uint64_t>()) return *u != 0;
  if (const double* d = v.get_if<double>()) return *d != 0;  // NaN is truthy
  if (v.is_null()) return false;
  return v.length() != 0;
}

// The integer a value holds for an integer code, as the two's-complement bits of its width.
// Throws for anything that is not an integer in the code's range.
std::uint64_t integer_bits(const layout& l, std::size_t index, const field_value& v, char code) {
  const code_range range = layout_code_range(code);
  bool in_range = false;
  std::uint64_t bits = 0;
  if (const auto* i = v.get_if<std::int64_t>()) {
    const std::int64_t s = *i;
    in_range = s >= range.min && (s < 0 || static_cast<std::uint64_t>(s) <= range.max);
    bits = static_cast<std::uint64_t>(s);
  } else if (const auto* u = v.get_if<std::uint64_t>()) {
    in_range = *u <= range.max;  // above INT64_MAX: only Q
    bits = *u;
  } else if (const bool* b = v.get_if<bool>()) {
    in_range = true;
    bits = *b ? 1 : 0;
  } else if (v.is_double()) {
    throw_bad_value(l, index, v, "is not an integer", code);
  } else {
    throw_bad_value(l, index, v, "is not a number", code);
  }
  if (!in_range) throw_bad_value(l, index, v, "is out of range", code);
  return bits;
}

double float_value(const layout& l, std::size_t index, const field_value& v, char code) {
  if (const double* d = v.get_if<double>()) return *d;
  if (const auto* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* u = v.get_if<std::uint64_t>()) return static_cast<double>(*u);
  if (const bool* b = v.get_if<bool>()) return *b ? 1.0 : 0.0;
  throw_bad_value(l, index, v, "is not a number", code);
}

// The value of an integer code at p: signed codes sign-extended to 64 bits, unsigned ones as they
// are. REQUIRES: layout_code_facts(code).integer().
std::uint64_t unpack_integer(char code, const char* p, bool big_endian) {
  const code_facts facts = layout_code_facts(code);
  const std::uint64_t v = read_uint(p, facts.width, big_endian);
  if (!facts.is_signed || facts.width == 8) return v;
  const unsigned unused = 64 - 8 * static_cast<unsigned>(facts.width);
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(v << unused) >> unused);
}

field_value unpack_one(char code, const char* p, bool big_endian) {
  if (code == 'Q') return read_uint(p, 8, big_endian);
  if (layout_code_facts(code).integer())
    return static_cast<std::int64_t>(unpack_integer(code, p, big_endian));
  switch (code) {
    case 'c':
      return byte_string{std::string(p, 1)};
    case '?':
      return *p != 0;
    case 'e':
      return half_to_double(static_cast<std::uint16_t>(read_uint(p, 2, big_endian)));
    case 'f':
      return static_cast<double>(
          std::bit_cast<float>(static_cast<std::uint32_t>(read_uint(p, 4, big_endian))));
    case 'd':
      return std::bit_cast<double>(read_uint(p, 8, big_endian));
    default:
      return field_value();  // not reached: the layout was validated
  }
}

// Writes every value into dst (layout_size(l) zero bytes); throws layout_error at the first value
// its code cannot hold.
void pack_into(const layout& l, const std::vector<field_value>& values, char* dst) {
  const bool big = l.big_endian();
  std::size_t index = 0;
  for (const layout_item& item : l.items()) {
    const char code = item.code;
    if (code == 'x') {
      dst += item.count;
      continue;
    }
    if (code == 's') {
      const field_value& v = values[index];
      const byte_string* b = v.get_if<byte_string>();
      if (b == nullptr) throw_bad_value(l, index, v, "is not a byte string", code);
      b->bytes.copy(dst, item.count);  // shorter strings leave the zero padding in place
      dst += item.count;
      ++index;
      continue;
    }
    const std::size_t width = layout_code_facts(code).width;
    for (std::size_t n = 0; n < item.count; ++n, ++index, dst += width) {
      const field_value& v = values[index];
      switch (code) {
        case 'c': {
          const byte_string* b = v.get_if<byte_string>();
          if (b == nullptr || b->bytes.size() != 1)
            throw_bad_value(l, index, v, "is not a byte string of length 1", code);
          *dst = b->bytes[0];
          break;
        }
        case '?':
          *dst = static_cast<char>(is_truthy(v) ? 1 : 0);
          break;
        case 'e': {
          std::uint16_t h = 0;
          if (!double_to_half(float_value(l, index, v, code), h))
            throw_bad_value(l, index, v, "is too large", code);
          write_uint(dst, h, 2, big);
          break;
        }
        case 'f': {
          float f = 0;
          if (!double_to_float(float_value(l, index, v, code), f))
            throw_bad_value(l, index, v, "is too large", code);
          write_uint(dst, std::bit_cast<std::uint32_t>(f), 4, big);
          break;
        }
        case 'd':
          write_uint(dst, std::bit_cast<std::uint64_t>(float_value(l, index, v, code)), 8, big);
          break;
        default:
          write_uint(dst, integer_bits(l, index, v, code), width, big);
          break;
      }
    }
  }
}

}  // namespace

layout::layout(std::string_view text) : text_(text) {
  if (text.empty()) throw_bad_layout(text, "is empty; it must begin with '<', '>', '!' or '='");
  switch (text[0]) {
    case '<':
      big_endian_ = false;
      break;
    case '>':
    case '!':
      big_endian_ = true;
      break;
    case '=':
      big_endian_ = std::endian::native == std::endian::big;
      break;
    default:
      throw_bad_layout(text, "does not begin with a byte-order character ('<', '>', '!' or '=')");
  }
  std::uint64_t size = 0;
  std::uint64_t value_count = 0;
  std::size_t i = 1;
  while (i < text.size()) {
    char code = text[i];
    if (code == ' ') {
      ++i;
      continue;
    }
    std::uint64_t count = 1;
    if (code >= '0' && code <= '9') {
      count = 0;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        count = count * 10 + static_cast<std::uint64_t>(text[i] - '0');
        if (count > kMaxLayoutSize) throw_bad_layout(text, "has a count that is too large");
        ++i;
      }
      if (i == text.size()) throw_bad_layout(text, "ends with a count that has no code");
      code = text[i];
      if (code == ' ') throw_bad_layout(text, "has a space between a count and its code");
    }
    const std::size_t width = layout_code_facts(code).width;
    if (width == 0) {
      std::string why = "has an unknown code '";
      why += code;
      why += '\'';
      throw_bad_layout(text, why);
    }
    size += count * width;  // count <= 2^31 and width <= 8: no overflow before the check
    if (size > kMaxLayoutSize) {
      throw_bad_layout(text, "describes more than " + std::to_string(kMaxLayoutSize) + " bytes");
    }
    items_.push_back(layout_item{code, static_cast<std::size_t>(count)});
    value_count += items_.back().value_count();
    ++i;
  }
  size_ = static_cast<std::size_t>(size);
  value_count_ = static_cast<std::size_t>(value_count);
  if (value_count_ <= kMaxPlacedValues) {
    places_.reserve(value_count_);
    std::uint32_t offset = 0;
    for (const layout_item& item : items_) {
      const auto width = static_cast<std::uint32_t>(layout_code_facts(item.code).width);
      const auto count = static_cast<std::uint32_t>(item.count);
      if (item.code == 'x') {
        if (count > 0) unsettled_.push_back({item.code, offset, count});
        offset += count;
      } else if (item.code == 's') {
        places_.push_back({item.code, offset, count});
        offset += count;
      } else {
        for (std::uint32_t n = 0; n < count; ++n, offset += width) {
          places_.push_back({item.code, offset, width});
          if (item.code == '?' || item.code == 'f') unsettled_.push_back({item.code, offset, width});
        }
      }
    }
  }
}

bool layout_round_trips(const layout& l, std::string_view record) {
  for (const value_place& u : l.unsettled()) {
    const char* p = record.data() + u.offset;
    if (u.code == 'x') {
      for (std::uint32_t k = 0; k < u.length; ++k) {
        if (p[k] != 0) return false;
      }
    } else if (u.code == '?') {
      if (*p != 0 && *p != 1) return false;
    } else {
      const auto bits = static_cast<std::uint32_t>(read_uint(p, 4, l.big_endian()));
      const bool nan = (bits & 0x7F800000U) == 0x7F800000U && (bits & 0x007FFFFFU) != 0;
      if (nan && (bits & 0x00400000U) == 0) return false;
    }
  }
  return true;
}

bool layout_pack_integer_at(const layout& l, std::size_t index, std::uint64_t v, char* record) {
  const value_place& place = l.places()[index];
  const code_range range = layout_code_range(place.code);
  if (range.what != code_range::kind::integer || v > range.max) return false;
  write_uint(record + place.offset, v, place.length, l.big_endian());
  return true;
}

bool layout_unpack_integer_at(const layout& l, std::string_view bytes, std::size_t index, std::int64_t& out) {
  const value_place& place = l.places()[index];
  if (!layout_code_facts(place.code).integer()) return false;
  const std::uint64_t v = unpack_integer(place.code, bytes.data() + place.offset, l.big_endian());
  out = place.code == 'Q' && v > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                                       : static_cast<std::int64_t>(v);
  return true;
}

integer_slot layout_integer_slot(const layout& l, std::size_t index) {
  const value_place& place = l.places()[index];
  const code_facts facts = layout_code_facts(place.code);
  integer_slot slot;
  if (l.big_endian() || !facts.integer()) return slot;
  slot.at = place.offset;
  slot.width = place.length;
  slot.is_signed = facts.is_signed;
  slot.unsigned64 = place.code == 'Q';
  slot.max = facts.range.max;
  return slot;
}

field_value layout_unpack_value(const layout& l, std::string_view bytes, std::size_t index) {
  const value_place& place = l.places()[index];
  const char* p = bytes.data() + place.offset;
  if (place.code == 's') return byte_string{std::string(p, place.length)};
  return unpack_one(place.code, p, l.big_endian());
}

void layout_unpack(const layout& l, std::string_view bytes, std::vector<field_value>& out) {
  if (bytes.size() != l.size()) {
    std::string message = "layout '";
    message += l.text();
    message += "' needs ";
    message += std::to_string(l.size());
    message += " bytes, got ";
    message += std::to_string(bytes.size());
    throw layout_error(message);
  }
  // Rows are often unpacked one after another into the same vector: grow geometrically.
  const std::size_t needed = out.size() + l.value_count();
  if (needed > out.capacity()) out.reserve(needed > 2 * out.capacity() ? needed : 2 * out.capacity());

  const bool big = l.big_endian();
  const char* p = bytes.data();
  for (const layout_item& item : l.items()) {
    if (item.code == 'x') {
      p += item.count;
    } else if (item.code == 's') {
      out.emplace_back(byte_string{std::string(p, item.count)});
      p += item.count;
    } else {
      const std::size_t width = layout_code_facts(item.code).width;
      for (std::size_t n = 0; n < item.count; ++n, p += width) out.push_back(unpack_one(item.code, p, big));
    }
  }
}

void layout_pack(const layout& l, const std::vector<field_value>& values, std::string& out) {
  if (values.size() != l.value_count()) {
    std::string message = "expected ";
    message += std::to_string(l.value_count());
    message += l.value_count() == 1 ? " value" : " values";
    message += " for layout '";
    message += l.text();
    message += "', got ";
    message += std::to_string(values.size());
    throw layout_error(message);
  }
  const std::size_t start = out.size();
  out.resize(start + l.size());  // zero bytes: x and the padding of s are already in place
  try {
    pack_into(l, values, out.data() + start);
  } catch (const layout_error&) {
    out.resize(start);
    throw;
  }
}

void layout_pack_at(const layout& l, const std::vector<field_value>& values, char* dst) {
  if (values.size() != l.value_count()) {
    std::string staged;
    layout_pack(l, values, staged);  // throws the count message
  }
  std::memset(dst, 0, l.size());  // x and the padding of s are zero bytes
  pack_into(l, values, dst);
}

char layout_value_codes::at(std::size_t index) {
  if (index < first_) item_ = first_ = 0;
  for (; item_ < items_->size(); ++item_) {
    const std::size_t values = (*items_)[item_].value_count();
    if (index < first_ + values) return (*items_)[item_].code;
    first_ += values;
  }
  return 'x';
}

std::string layout_value_holds(const layout& l, std::size_t index) {
  if (index >= l.places().size()) return {};
  const value_place& place = l.places()[index];
  const char code = place.code;
  const code_range range = layout_code_range(code);
  if (range.what == code_range::kind::integer) {
    return "an integer from " + std::to_string(range.min) + " to " + std::to_string(range.max);
  }
  switch (code) {
    case 'e':
    case 'f':
    case 'd':
      return "a number";
    case '?':
      return "a boolean or a number";
    case 'c':
      return "a byte string of 1 byte";
    case 's':
      return "a byte string of at most " + std::to_string(place.length) + " bytes";
    default:
      return {};
  }
}

}  // namespace veshdlc
