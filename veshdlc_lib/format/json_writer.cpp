#include "format/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/utf8.hpp"
#include "format/text_form.hpp"

namespace veshdlc {

namespace {

constexpr std::size_t kIndentWidth = 4;
constexpr char kHexDigits[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, std::uint32_t unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(unit >> shift) & 0xF];
}

void append_code_point_escape(std::string& out, std::uint32_t c) {
  if (c < 0x10000) {
    append_unicode_escape(out, c);
  } else {
    c -= 0x10000;
    append_unicode_escape(out, 0xD800 + (c >> 10));
    append_unicode_escape(out, 0xDC00 + (c & 0x3FF));
  }
}

// Decodes the UTF-8 sequence at s[i] and advances i; a byte that does not start a well-formed
// sequence reads as U+FFFD (strings from the reader and the tables are always UTF-8).
std::uint32_t next_code_point(std::string_view s, std::size_t& i) {
  const decoded_utf8 d = decode_utf8(s, i);
  if (d.length == 0) {
    ++i;
    return 0xFFFD;
  }
  i += d.length;
  return d.code_point;
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      append_code_point_escape(out, next_code_point(s, i));
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
        if (c < 0x20 || c == 0x7F) {
          append_unicode_escape(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

// Raw bytes have no text form of their own: each byte is written as the character of that number.
void append_bytes(std::string& out, std::string_view bytes) {
  std::string latin1;
  for (const char b : bytes) {
    append_utf8(latin1, static_cast<unsigned char>(b));
  }
  append_string(out, latin1);
}

void append_double(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
  } else {
    out += double_text(d);
  }
}

template <class T>
void append_integer(std::string& out, T v) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, result.ptr);
}

// The elements of an array or composite key, or nullptr.
const value_list* elements_of(const field_value& v) {
  if (const auto* list = v.get_if<value_list>()) return list;
  if (const auto* key = v.get_if<composite_key>()) return &key->parts;
  return nullptr;
}

void append_scalar(std::string& out, const field_value& v) {
  if (v.is_null()) {
    out += "null";
  } else if (const bool* b = v.get_if<bool>()) {
    out += *b ? "true" : "false";
  } else if (const auto* i = v.get_if<std::int64_t>()) {
    append_integer(out, *i);
  } else if (const auto* u = v.get_if<std::uint64_t>()) {
    append_integer(out, *u);
  } else if (const double* d = v.get_if<double>()) {
    append_double(out, *d);
  } else if (const auto* s = v.get_if<std::string>()) {
    append_string(out, *s);
  } else if (const auto* bytes = v.get_if<byte_string>()) {
    append_bytes(out, bytes->bytes);
  }
}

// A container being written: the next element or member to write.
struct open_container {
  const field_value* value;
  std::size_t next = 0;
};

void new_line(std::string& out, std::size_t depth) {
  out += '\n';
  out.append(depth * kIndentWidth, ' ');
}

}  // namespace

std::string json_text(const field_value& value) {
  std::string out;
  append_json_text(out, value, 0);
  return out;
}

// Written with a stack of open containers instead of recursion, so that any depth can be written.
void append_json_text(std::string& out, const field_value& value, std::size_t depth) {
  std::vector<open_container> open;
  // Writes v, or opens it when it is a non-empty container.
  auto begin_value = [&](const field_value& v) {
    if (const value_list* list = elements_of(v)) {
      if (list->empty()) {
        out += "[]";
        return;
      }
      out += '[';
    } else if (const auto* object = v.get_if<json_object>()) {
      if (object->members.empty()) {
        out += "{}";
        return;
      }
      out += '{';
    } else {
      append_scalar(out, v);
      return;
    }
    open.push_back(open_container{&v});
  };

  begin_value(value);
  while (!open.empty()) {
    const field_value& container = *open.back().value;
    const std::size_t index = open.back().next;
    const value_list* list = elements_of(container);
    const auto* object = container.get_if<json_object>();
    const std::size_t size = list != nullptr ? list->size() : object->members.size();
    if (index == size) {
      open.pop_back();
      new_line(out, depth + open.size());
      out += list != nullptr ? ']' : '}';
      continue;
    }
    ++open.back().next;
    if (index > 0) out += ',';
    new_line(out, depth + open.size());
    if (list != nullptr) {
      begin_value((*list)[index]);
    } else {
      append_string(out, object->members[index].name);
      out += ": ";
      begin_value(object->members[index].value);
    }
  }
}

}  // namespace veshdlc
