// JSON text to field_value, with objects in member order.
//
// Mod files are strict UTF-8 (a byte-order mark is a syntax error); CR LF and lone CR are read as
// LF before parsing and every position refers to that normalised text. A repeated member name keeps
// its first position and takes the last value. NaN, Infinity and -Infinity are numbers. A literal
// of digits is an integer while it fits 64 bits; any other number is a double (overflowing to an
// infinity, underflowing to zero). Nesting deeper than kMaxJsonDepth is rejected.
//
// A syntax error is reported where the fault is: where a value that cannot start (or a partial
// literal such as `tru`) begins; at the opening quote of an unterminated string; at the backslash
// of a bad escape, or the `u` of a bad or lone-surrogate \uXXXX escape; at a raw control
// character in a string; at a character that cannot follow a complete value or name (`1.` at its
// '.'); at the first non-whitespace character after the document; at the end of the text when it
// ends too early; at the first byte that is not UTF-8. A UTF-8 byte-order mark is a fault at 0.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "format/field_value.hpp"

namespace veshdlc {

constexpr std::size_t kMaxJsonDepth = 10000;

struct json_syntax_error {
  std::string description;
  std::size_t line = 1;       // counted from 1
  std::size_t column = 1;     // counted from 1, in code points
  std::size_t character = 0;  // counted from 0, in code points of the normalised text
};

struct json_parse_result {
  std::optional<field_value> value;       // set on success
  std::optional<json_syntax_error> error;  // set on failure
};

// Parses a mod file's bytes.
json_parse_result parse_mod_json(std::string_view bytes);

// What a document holds, in text order, for whoever builds something of their own from it. Strings
// and names are valid only during the call; numbers are converted as parse_mod_json converts them.
class json_sink {
 public:
  virtual ~json_sink() = default;
  virtual void scalar(field_value&& value) = 0;  // null, true, false, an integer or a number
  virtual void text(std::string_view value) = 0;
  virtual void begin_object() = 0;
  virtual void name(std::string_view name) = 0;  // a member's name; its value follows
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;

  // During a call: where the reader stands in the text it parses (line ends read as LF), just
  // after what the call is about, and that text.
  std::size_t offset() const { return position_ != nullptr ? *position_ : 0; }
  std::string_view source_text() const { return text_; }
  // The reader tells the sink where to look for those.
  void attach(std::string_view text, const std::size_t* position) {
    text_ = text;
    position_ = position;
  }

 private:
  std::string_view text_;
  const std::size_t* position_ = nullptr;
};

// Parses a mod file's bytes as parse_mod_json does, handing what they hold to the sink as it goes.
// Returns the syntax error, if any; the sink has then seen the document up to it.
std::optional<json_syntax_error> parse_mod_json(std::string_view bytes, json_sink& sink);

// Parses the schema catalogue's bytes: UTF-8 with or without a byte-order mark, UTF-16 or UTF-32
// in either byte order (recognised from the first bytes); otherwise as parse_mod_json.
json_parse_result parse_schema_json(std::string_view bytes);

}  // namespace veshdlc
