/*
 * Renders values for messages so that text stays on one line: plain text passes unchanged, and
 * text with a double quote or control character is quoted and escaped. Both steps ask
 * control_character_at, so they agree on what needs escaping.
 */
#include "text_lines.hpp"

#include "base/utf8.hpp"
#include "format/text_form.hpp"

namespace veshdlc::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// The code point of the control character at text[i] and the length of its bytes, or a length
// of 0 when no control character stands there.
decoded_utf8 control_character_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x20 || c == 0x7F) return {c, 1};
  if (c < 0x80) return {};
  const decoded_utf8 d = decode_utf8(text, i);
  // Only U+0080 to U+009F count here; bytes that do not decode are passed on as they are.
  return d.length != 0 && d.code_point <= 0x9F ? d : decoded_utf8{};
}

bool needs_quotes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"' || control_character_at(text, i).length != 0) return true;
  }
  return false;
}

}  // namespace

std::string shown_text(std::string_view text) {
  if (!needs_quotes(text)) return std::string(text);
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const decoded_utf8 control = control_character_at(text, i);
    if (control.length == 0) {
      // A backslash alone does not bring on quotes, but inside them it must be doubled to stay
      // distinct from an escape.
      if (text[i] == '"' || text[i] == '\\') out += '\\';
      out += text[i];
      continue;
    }
    switch (control.code_point) {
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
        out += "\\u00";
        out += kHexDigits[control.code_point >> 4];
        out += kHexDigits[control.code_point & 0xF];
    }
    i += control.length - 1;
  }
  out += '"';
  return out;
}

std::string shown_value(const field_value& value) {
  if (const auto* s = value.get_if<std::string>()) return shown_text(*s);
  return text_form(value);
}

}  // namespace veshdlc::cli
