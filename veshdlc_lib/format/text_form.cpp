/*
 * Renders field values as message text and fills the templates that carry it. One recursive
 * function picks the form by the type a value holds, and calls itself through the sequence helper
 * for lists and keys and directly for object members. A flag passed down tells a string standing
 * alone, written as it is, from one inside a container, which is quoted and escaped. Doubles take
 * a route of their own, from the shortest digits to fixed or scientific notation.
 */
#include "format/text_form.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/args.h>
#include <fmt/format.h>

#include "base/utf8.hpp"

namespace veshdlc {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void append_hex_escape(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xF];
}

// A string inside a list or a key: single quotes, the usual backslash escapes, and \xNN for the
// C0 and C1 control characters; everything else as it stands.
void append_quoted(std::string& out, const std::string& s) {
  out += '\'';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\\':
        out += "\\\\";
        // This continues the for loop, not just the switch, so an escaped character skips the
        // control-character tests below.
        continue;
      case '\'':
        out += "\\'";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      append_hex_escape(out, c);
    } else if (const decoded_utf8 d = c >= 0x80 ? decode_utf8(s, i) : decoded_utf8{};
               d.length != 0 && d.code_point <= 0x9F) {
      // U+0080..U+009F.
      append_hex_escape(out, static_cast<unsigned char>(d.code_point));
      // U+0085 takes two bytes, C2 85, but is written as the single escape \x85. The index moves
      // past the extra byte here, and the loop adds the last step.
      i += d.length - 1;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\'';
}

// Works on single bytes with no decoding, so everything from 0x7F up is escaped: the two bytes of
// a UTF-8 letter such as C3 A9 become \xc3\xa9.
void append_bytes(std::string& out, const std::string& bytes) {
  out += "b'";
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          append_hex_escape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '\'';
}

// Declared ahead because append_sequence and append_text call each other.
void append_text(std::string& out, const field_value& value, bool nested);

void append_sequence(std::string& out, const value_list& items, char open, char close, bool lone_comma) {
  out += open;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    append_text(out, items[i], true);
  }
  // With lone_comma a single item gives (5,), which keeps a one-part key apart from a bracketed
  // number. Empty sequences and longer ones get no trailing comma.
  if (lone_comma && items.size() == 1) out += ',';
  out += close;
}

// nested is false only for the outermost value, and it affects strings alone. Each container
// passes true for its items, however deep they lie.
void append_text(std::string& out, const field_value& value, bool nested) {
  if (const bool* b = value.get_if<bool>()) {
    out += *b ? "True" : "False";
  } else if (const auto* i = value.get_if<std::int64_t>()) {
    out += std::to_string(*i);
  } else if (const auto* u = value.get_if<std::uint64_t>()) {
    out += std::to_string(*u);
  } else if (const double* d = value.get_if<double>()) {
    out += double_text(*d);
  } else if (const auto* s = value.get_if<std::string>()) {
    if (nested) {
      append_quoted(out, *s);
    } else {
      out += *s;
    }
  } else if (const auto* bytes = value.get_if<byte_string>()) {
    append_bytes(out, bytes->bytes);
  } else if (const auto* list = value.get_if<value_list>()) {
    append_sequence(out, *list, '[', ']', false);
  } else if (const auto* key = value.get_if<composite_key>()) {
    append_sequence(out, key->parts, '(', ')', true);
  } else if (const auto* object = value.get_if<json_object>()) {
    out += '{';
    for (std::size_t i = 0; i < object->members.size(); ++i) {
      if (i > 0) out += ", ";
      append_quoted(out, object->members[i].name);
      out += ": ";
      append_text(out, object->members[i].value, true);
    }
    out += '}';
  } else {
    // Reached when the value holds none of the types tested above.
    out += "None";
  }
}

}  // namespace

std::string double_text(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // The longest shortest-form double, such as -1.7976931348623157e+308, takes 24 characters, so
  // the buffer cannot run out.
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<std::size_t>(result.ptr - buf));
  // sci is [-]D[.DDD]e(+|-)XX
  const std::size_t e_pos = sci.find('e');
  // atoi accepts the sign and the leading zero, so "+02" gives 2 and "-05" gives -5. The copy into
  // a string supplies the terminating zero it needs.
  const int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  // Exponents from -4 to 15 are laid out in fixed notation below: 0.0001 stays as it is, while
  // 0.00001 becomes 1e-05 and 10 to the 16th becomes 1e+16.
  if (exponent < -4 || exponent >= 16) return std::string(sci);

  std::string digits;
  // The sign comes from the text, not from comparing with zero, so negative zero gives "-0.0".
  const bool negative = sci[0] == '-';
  for (const char c : sci.substr(0, e_pos)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  std::string out = negative ? "-" : "";
  if (exponent >= 0) {
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    // For 100.0 the digits are "1" and int_len is 3, so two zeros are added and then ".0", which
    // keeps a whole double distinct from an integer.
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      // For 12.5 the digits are "125" and int_len is 2, so the point falls after "12".
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.substr(int_len);
    }
  } else {
    out += "0.";
    // For 0.00025 the exponent is -4, so three zeros go between "0." and the digits "25".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

std::string text_form(const field_value& value) {
  std::string out;
  append_text(out, value, false);
  return out;
}

std::string fill_template(std::string_view pattern, std::initializer_list<std::string_view> args) {
  fmt::dynamic_format_arg_store<fmt::format_context> store;
  // Room for positional arguments only; the 0 is the number of named ones.
  store.reserve(args.size(), 0);
  for (const std::string_view arg : args) store.push_back(arg);
  // The pattern is parsed at run time, so one that asks for more arguments than were passed throws
  // fmt::format_error instead of failing to compile.
  return fmt::vformat(pattern, store);
}

std::string hex32(std::uint32_t v) {
  return fmt::format("0x{:08x}", v);
}

}  // namespace veshdlc
