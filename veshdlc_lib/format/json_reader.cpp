// RapidJSON's SAX reader tokenises the text; value_builder below turns its events into field_values.
// What RapidJSON does not decide the way this reader must is done here: the conversion of numbers
// (RapidJSON hands every literal over as text), the exact NaN / Infinity words, lone surrogate
// escapes, the depth limit, and the position of every fault (RapidJSON's byte offsets are moved to
// the character that is at fault, then counted in code points).
#include "format/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utf8.hpp"

// RapidJSON rejects a number beyond a double's range before it hands the literal over; here such
// a number reads as an infinity or a zero, so that one error code is dropped and the literal goes
// on to RawNumber. (Long exponents then overflow an int inside reader.h: harmless with numbers
// read as text, and this file is built with -fwrapv.)
#define RAPIDJSON_PARSE_ERROR_NORETURN(parseErrorCode, offset)       \
  RAPIDJSON_MULTILINEMACRO_BEGIN                                     \
  if ((parseErrorCode) != ::rapidjson::kParseErrorNumberTooBig) {    \
    RAPIDJSON_ASSERT(!HasParseError());                              \
    SetParseError(parseErrorCode, offset);                           \
  }                                                                  \
  RAPIDJSON_MULTILINEMACRO_END

#include <rapidjson/reader.h>

namespace veshdlc {

namespace {

constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseNanAndInfFlag;

// An object gets a name index once it has this many members; below it a linear search is faster.
constexpr std::size_t kIndexedObjectSize = 32;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

constexpr const char* kExpectingValue = "Expecting value";
constexpr const char* kExpectingName = "Expecting property name enclosed in double quotes";
constexpr const char* kExpectingColon = "Expecting ':' delimiter";
constexpr const char* kExpectingComma = "Expecting ',' delimiter";
constexpr const char* kExtraData = "Extra data";
constexpr const char* kUnterminatedString = "Unterminated string";
constexpr const char* kInvalidEscape = "Invalid \\escape";
constexpr const char* kInvalidUnicodeEscape = "Invalid \\uXXXX escape";
constexpr const char* kLoneSurrogate = "Lone surrogate in \\uXXXX escape";
constexpr const char* kControlCharacter = "Invalid control character";
constexpr const char* kInvalidUtf8 = "Invalid UTF-8 byte";
constexpr const char* kUnexpectedBom = "Unexpected UTF-8 BOM";
constexpr const char* kNestingTooDeep = "Nesting too deep";

// A fault at a byte offset of the normalised text.
struct fault {
  std::string description;
  std::size_t offset = 0;
};

// The normalised text as RapidJSON's input. Peek() gives '\0' at the end of the text (and at a NUL
// byte, which the reader then reports as a fault); Tell() is the byte offset. RapidJSON does not
// copy a stream of this type, so the handler sees the reader's position.
class text_stream {
 public:
  using Ch = char;

  explicit text_stream(std::string_view text) : text_(text) {}

  Ch Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  Ch Take() { return pos_ < text_.size() ? text_[pos_++] : '\0'; }
  std::size_t Tell() const { return pos_; }
  const std::size_t* position() const { return &pos_; }

  // Only for in-place parsing, which is not used.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The four hex digits at text[at], or -1.
std::int64_t hex4(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < 4) return -1;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    const int digit = hex_digit(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Number of backslashes directly before text[at].
std::size_t backslashes_before(std::string_view text, std::size_t at) {
  std::size_t run = 0;
  while (run < at && text[at - 1 - run] == '\\') ++run;
  return run;
}

// The opening quote of the string that is open at byte offset `inside`: the last quote before it
// that is not escaped (inside a string every quote is preceded by an odd run of backslashes).
std::size_t opening_quote(std::string_view text, std::size_t inside) {
  for (std::size_t i = inside; i-- > 0;) {
    if (text[i] == '"' && backslashes_before(text, i) % 2 == 0) return i;
  }
  return 0;
}

// The `u` of the first \u escape in text[begin, end) that is a surrogate without its partner, or
// npos. REQUIRES: begin is inside a string, just after its opening quote.
std::size_t first_lone_surrogate(std::string_view text, std::size_t begin, std::size_t end) {
  const std::string_view part = text.substr(0, end);
  std::size_t i = begin;
  while (i < part.size()) {
    if (part[i] != '\\') {
      ++i;
      continue;
    }
    if (i + 1 >= part.size() || part[i + 1] != 'u') {
      i += 2;
      continue;
    }
    const std::int64_t unit = hex4(part, i + 2);
    if (is_high_surrogate(unit)) {
      if (part.substr(i + 6, 2) == "\\u" && is_low_surrogate(hex4(part, i + 8))) {
        i += 12;
        continue;
      }
      return i + 1;
    }
    if (is_low_surrogate(unit)) return i + 1;
    i += 6;
  }
  return std::string_view::npos;
}

// Whether a decoded string holds a surrogate (ED A0..ED BF): RapidJSON passes a lone low
// surrogate escape through as those three bytes, which are not UTF-8.
bool holds_surrogate(std::string_view s) {
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) == 0xED && static_cast<unsigned char>(s[i + 1]) >= 0xA0) return true;
  }
  return false;
}

// A fault found inside the string that is open at `stop`, where reading stopped; a lone
// surrogate escape read before it, in the same string, comes first.
fault string_fault(std::string_view text, fault f, std::size_t stop) {
  const std::size_t lone = first_lone_surrogate(text, opening_quote(text, stop) + 1, stop);
  if (lone != std::string_view::npos) return {kLoneSurrogate, lone};
  return f;
}

fault unterminated_string(std::string_view text, std::size_t stop) {
  return string_fault(text, {kUnterminatedString, opening_quote(text, stop)}, stop);
}

// Whether the text ends right after a complete \uXXXX escape.
bool ends_with_unicode_escape(std::string_view text) {
  if (text.size() < 6) return false;
  const std::size_t backslash = text.size() - 6;
  return text[backslash] == '\\' && text[backslash + 1] == 'u' && hex4(text, backslash + 2) >= 0 &&
         backslashes_before(text, backslash) % 2 == 0;
}

// For a literal that std::from_chars found out of range: whether it is above a double's range
// (otherwise it is below the smallest subnormal). The decimal exponent of its first non-zero digit
// is far from zero either way.
bool above_double_range(std::string_view literal) {
  std::size_t i = literal.empty() || literal[0] != '-' ? 0 : 1;
  bool seen_nonzero = false;
  long long lead_exponent = 0;
  for (; i < literal.size() && is_digit(literal[i]); ++i) {
    if (seen_nonzero) {
      ++lead_exponent;
    } else if (literal[i] != '0') {
      seen_nonzero = true;
    }
  }
  if (i < literal.size() && literal[i] == '.') {
    long long place = 0;
    for (++i; i < literal.size() && is_digit(literal[i]); ++i) {
      --place;
      if (!seen_nonzero && literal[i] != '0') {
        seen_nonzero = true;
        lead_exponent = place;
      }
    }
  }
  long long exponent = 0;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    const bool negative = i < literal.size() && literal[i] == '-';
    if (i < literal.size() && (literal[i] == '-' || literal[i] == '+')) ++i;
    for (; i < literal.size() && is_digit(literal[i]); ++i) {
      if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (literal[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return lead_exponent + exponent > 0;
}

// A number literal as RapidJSON accepted it (JSON grammar, no NaN words): digits alone are an
// integer while they fit 64 bits; everything else is the nearest double.
field_value number_value(std::string_view literal) {
  const char* first = literal.data();
  const char* last = first + literal.size();
  if (literal.find_first_of(".eE") == std::string_view::npos) {
    if (literal[0] == '-') {
      std::int64_t value = 0;
      const auto [ptr, ec] = std::from_chars(first, last, value);
      if (ec == std::errc() && ptr == last) return field_value(value);
    } else {
      std::uint64_t value = 0;
      const auto [ptr, ec] = std::from_chars(first, last, value);
      if (ec == std::errc() && ptr == last) return field_value(value);
    }
  }
  double value = 0;
  const auto result = std::from_chars(first, last, value);
  if (result.ec == std::errc::result_out_of_range) {
    value = above_double_range(literal) ? std::numeric_limits<double>::infinity() : 0.0;
    if (literal[0] == '-') value = -value;
  }
  return field_value(value);
}

// RapidJSON's NaN and Infinity words take more than the three words a mod file may hold: also
// -NaN, Inf and -Inf, and a fraction or an exponent after the word. For a literal holding a word,
// which starts at byte `start`: the fault, or nothing when it is exactly NaN, Infinity or
// -Infinity (*value then set).
std::optional<fault> number_word_fault(std::string_view literal, std::size_t start, const char* after_value,
                                       double* value = nullptr) {
  struct word {
    std::string_view text;
    double value;
  };
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  const word words[] = {
      {"NaN", std::numeric_limits<double>::quiet_NaN()}, {"Infinity", kInfinity}, {"-Infinity", -kInfinity}};
  for (const word& w : words) {
    if (literal == w.text) {
      if (value != nullptr) *value = w.value;
      return std::nullopt;
    }
    // The word is a value; what follows it cannot follow a value.
    if (literal.substr(0, w.text.size()) == w.text) return fault{after_value, start + w.text.size()};
  }
  return fault{kExpectingValue, start};
}

bool holds_number_word(std::string_view literal) {
  // A plain loop: find_first_of looks each character up in the set with a call.
  for (const char c : literal) {
    if (c == 'I' || c == 'N') return true;
  }
  return false;
}

// Receives RapidJSON's events, settles what the reader decides itself (numbers, the NaN and
// Infinity words, lone surrogate escapes, the depth limit) and hands the values on to a sink.
class event_filter {
 public:
  event_filter(std::string_view text, const text_stream& stream, json_sink& sink)
      : text_(text), stream_(stream), sink_(sink) {}

  bool Null() { return scalar(field_value()); }
  bool Bool(bool b) { return scalar(field_value(b)); }
  // Numbers arrive through RawNumber (kParseNumbersAsStringsFlag); these complete the interface.
  bool Int(int i) { return scalar(field_value(i)); }
  bool Uint(unsigned u) { return scalar(field_value(u)); }
  bool Int64(std::int64_t i) { return scalar(field_value(i)); }
  bool Uint64(std::uint64_t u) { return scalar(field_value(u)); }
  bool Double(double d) { return scalar(field_value(d)); }

  bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view literal(str, length);
    if (!holds_number_word(literal)) return scalar(number_value(literal));
    double value = 0;
    const std::optional<fault> f = number_word_fault(literal, stream_.Tell() - literal.size(), after_value(), &value);
    if (f) return fail(*f);
    return scalar(field_value(value));
  }

  bool String(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view s(str, length);
    if (holds_surrogate(s)) return fail_lone_surrogate();
    sink_.text(s);
    return true;
  }

  bool Key(const char* str, rapidjson::SizeType length, bool) {
    const std::string_view name(str, length);
    if (holds_surrogate(name)) return fail_lone_surrogate();
    sink_.name(name);
    return true;
  }

  bool StartObject() {
    if (!open()) return false;
    sink_.begin_object();
    return true;
  }
  bool StartArray() {
    if (!open()) return false;
    sink_.begin_array();
    return true;
  }
  bool EndObject(rapidjson::SizeType) {
    --depth_;
    sink_.end_object();
    return true;
  }
  bool EndArray(rapidjson::SizeType) {
    --depth_;
    sink_.end_array();
    return true;
  }

  const std::optional<fault>& failure() const { return failure_; }

  // What a number's trailing part is when it cannot belong to the number.
  const char* after_value() const { return depth_ == 0 ? kExtraData : kExpectingComma; }

 private:
  bool scalar(field_value&& value) {
    sink_.scalar(std::move(value));
    return true;
  }

  bool fail(fault f) {
    failure_ = std::move(f);
    return false;
  }

  // The stream stands just after the closing quote of the string at fault.
  bool fail_lone_surrogate() {
    const std::size_t closing = stream_.Tell() - 1;
    return fail({kLoneSurrogate, first_lone_surrogate(text_, opening_quote(text_, closing) + 1, closing)});
  }

  // The stream stands at the opening bracket.
  bool open() {
    if (depth_ >= kMaxJsonDepth) return fail({kNestingTooDeep, stream_.Tell()});
    ++depth_;
    return true;
  }

  std::string_view text_;
  const text_stream& stream_;
  json_sink& sink_;
  std::size_t depth_ = 0;
  std::optional<fault> failure_;
};

// Builds the document's value. Containers being read are kept on a stack of frames, never by
// recursion.
class value_builder : public json_sink {
 public:
  value_builder() { frames_.reserve(64); }

  void scalar(field_value&& value) override { add(std::move(value)); }
  void text(std::string_view value) override { add(field_value(value)); }
  void begin_object() override { open(true); }
  void begin_array() override { open(false); }
  void end_object() override { close(); }
  void end_array() override { close(); }

  // A repeated name keeps its first member, whose value the next value replaces.
  void name(std::string_view name) override {
    frame& top = frames_[depth_ - 1];
    std::vector<object_member>& members = top.members;
    if (top.index) {
      const auto [it, inserted] = top.index->try_emplace(std::string(name), members.size());
      if (!inserted) {
        top.slot = it->second;
        return;
      }
    } else {
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (members[i].name == name) {
          top.slot = i;
          return;
        }
      }
    }
    top.slot = members.size();
    members.push_back(object_member{std::string(name), field_value()});
    if (!top.index && members.size() >= kIndexedObjectSize) {
      top.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < members.size(); ++i) top.index->emplace(members[i].name, i);
    }
  }

  field_value take_root() { return std::move(root_); }

 private:
  // A container being read. Its elements or members gather in vectors that stay with the frame
  // from one container to the next at the same depth, so that each finished container is moved
  // into storage of exactly its size, allocated once.
  struct frame {
    bool is_object = false;
    std::vector<field_value> elements;   // of an array
    std::vector<object_member> members;  // of an object
    std::size_t slot = 0;                // an object's member that takes the next value
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;  // member by name, once large
  };

  void open(bool is_object) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    frame& f = frames_[depth_++];
    f.is_object = is_object;
    f.slot = 0;
  }

  void close() {
    frame& f = frames_[--depth_];
    field_value done;
    if (f.is_object) {
      std::vector<object_member> members;
      members.reserve(f.members.size());
      std::move(f.members.begin(), f.members.end(), std::back_inserter(members));
      f.members.clear();
      f.index.reset();
      done = field_value(json_object(std::move(members)));
    } else {
      value_list elements;
      elements.reserve(f.elements.size());
      std::move(f.elements.begin(), f.elements.end(), std::back_inserter(elements));
      f.elements.clear();
      done = field_value(std::move(elements));
    }
    add(std::move(done));
  }

  void add(field_value value) {
    if (depth_ == 0) {
      root_ = std::move(value);
      return;
    }
    frame& top = frames_[depth_ - 1];
    if (top.is_object) {
      top.members[top.slot].value = std::move(value);
    } else {
      top.elements.push_back(std::move(value));
    }
  }

  std::vector<frame> frames_;  // frames_[0, depth_) are the containers being read
  std::size_t depth_ = 0;
  field_value root_;
};

// Moves RapidJSON's error offset to the character at fault.
fault describe(rapidjson::ParseErrorCode code, std::size_t offset, std::string_view text,
               const event_filter& builder) {
  switch (code) {
    case rapidjson::kParseErrorDocumentEmpty:
    case rapidjson::kParseErrorValueInvalid: {
      // RapidJSON points at the first wrong character of a broken literal (tru, -x, Infinit).
      std::size_t start = offset;
      while (start > 0 && (is_ascii_letter(text[start - 1]) || text[start - 1] == '-')) --start;
      return {kExpectingValue, start};
    }
    case rapidjson::kParseErrorDocumentRootNotSingular:
      return {kExtraData, offset};
    case rapidjson::kParseErrorObjectMissName:
      return {kExpectingName, offset};
    case rapidjson::kParseErrorObjectMissColon:
      return {kExpectingColon, offset};
    case rapidjson::kParseErrorObjectMissCommaOrCurlyBracket:
    case rapidjson::kParseErrorArrayMissCommaOrSquareBracket:
      return {kExpectingComma, offset};
    case rapidjson::kParseErrorNumberMissFraction:
    case rapidjson::kParseErrorNumberMissExponent: {
      // `1.`, `1e`, `1e+`: the number is 1 and the '.' or 'e' cannot follow it, unless what comes
      // before is not a number either (`-Inf.`).
      std::size_t cut = offset - 1;
      if (code == rapidjson::kParseErrorNumberMissExponent && (text[cut] == '+' || text[cut] == '-')) --cut;
      std::size_t start = cut;
      while (start > 0 && (is_ascii_letter(text[start - 1]) || is_digit(text[start - 1]) ||
                           text[start - 1] == '-' || text[start - 1] == '+' || text[start - 1] == '.')) {
        --start;
      }
      const std::string_view literal = text.substr(start, cut - start);
      if (holds_number_word(literal)) {
        if (std::optional<fault> f = number_word_fault(literal, start, builder.after_value())) return *f;
      }
      return {builder.after_value(), cut};
    }
    case rapidjson::kParseErrorStringMissQuotationMark:
      if (offset < text.size()) return string_fault(text, {kControlCharacter, offset}, offset);  // a NUL byte
      if (ends_with_unicode_escape(text)) {
        return string_fault(text, {kInvalidUnicodeEscape, text.size() - 5}, text.size());
      }
      return unterminated_string(text, offset);
    case rapidjson::kParseErrorStringEscapeInvalid:
      if (text[offset] != '\\') return string_fault(text, {kControlCharacter, offset}, offset);
      if (offset + 1 == text.size()) return unterminated_string(text, offset);
      return string_fault(text, {kInvalidEscape, offset}, offset);
    case rapidjson::kParseErrorStringUnicodeEscapeInvalidHex: {
      // The offset is the backslash of the first escape, also when the second one of a pair is bad.
      const bool second = is_high_surrogate(hex4(text, offset + 2)) && text.substr(offset + 6, 2) == "\\u";
      return string_fault(text, {kInvalidUnicodeEscape, offset + (second ? 7 : 1)}, offset);
    }
    case rapidjson::kParseErrorStringUnicodeSurrogateInvalid:
      // A high surrogate escape not followed by a low one; a backslash ending the text after it
      // leaves the string unterminated instead.
      if (offset + 7 == text.size() && text[offset + 6] == '\\') return unterminated_string(text, offset);
      return string_fault(text, {kLoneSurrogate, offset + 1}, offset);
    default:
      // Not raised with the flags and input used here.
      return {"Invalid JSON", offset};
  }
}

std::string normalise_line_ends(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\r') {
      text += bytes[i];
    } else {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    }
  }
  return text;
}

json_parse_result syntax_error(std::string_view text, const char* description, std::size_t offset) {
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_lf = before.rfind('\n');
  const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  json_syntax_error error;
  error.description = description;
  error.line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')) + 1;
  error.column = count_code_points(before.substr(line_start)) + 1;
  error.character = count_code_points(before);
  json_parse_result result;
  result.error = std::move(error);
  return result;
}

json_syntax_error syntax_error_at(std::string_view text, const char* description, std::size_t offset) {
  return std::move(*syntax_error(text, description, offset).error);
}

// REQUIRES: text is normalised (no CR).
std::optional<json_syntax_error> parse_normalised(std::string_view text, json_sink& sink) {
  if (text.substr(0, kUtf8Bom.size()) == kUtf8Bom) return syntax_error_at(text, kUnexpectedBom, 0);
  const std::size_t valid = valid_utf8_prefix(text);
  if (valid < text.size()) return syntax_error_at(text, kInvalidUtf8, valid);

  text_stream stream(text);
  sink.attach(text, stream.position());
  event_filter filter(text, stream, sink);
  rapidjson::Reader reader;
  if (reader.Parse<kParseFlags>(stream, filter)) {
    // RapidJSON stops at a NUL byte as if the text ended there.
    if (stream.Tell() < text.size()) return syntax_error_at(text, kExtraData, stream.Tell());
    return std::nullopt;
  }
  const fault f = filter.failure()
                      ? *filter.failure()
                      : describe(reader.GetParseErrorCode(), reader.GetErrorOffset(), text, filter);
  return syntax_error_at(text, f.description.c_str(), f.offset);
}

// ---- Catalogue encodings ----

enum class text_encoding { utf8, utf8_bom, utf16_le, utf16_be, utf32_le, utf32_be };

struct encoding_guess {
  text_encoding encoding;
  std::size_t bom_size;
};

// The encoding from a byte-order mark, or else from where the zero bytes fall among the first
// bytes (JSON text begins with ASCII characters).
encoding_guess detect_encoding(std::string_view b) {
  auto starts = [b](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
  using namespace std::string_view_literals;
  if (starts("\x00\x00\xFE\xFF"sv)) return {text_encoding::utf32_be, 4};
  if (starts("\xFF\xFE\x00\x00"sv)) return {text_encoding::utf32_le, 4};
  if (starts("\xFE\xFF"sv)) return {text_encoding::utf16_be, 2};
  if (starts("\xFF\xFE"sv)) return {text_encoding::utf16_le, 2};
  if (starts(kUtf8Bom)) return {text_encoding::utf8_bom, 3};
  if (b.size() >= 4) {
    // 00 00 -- --: UTF-32 BE; 00 XX -- --: UTF-16 BE; XX 00 00 00: UTF-32 LE; XX 00 (not 00 00): UTF-16 LE.
    if (b[0] == 0) return {b[1] != 0 ? text_encoding::utf16_be : text_encoding::utf32_be, 0};
    if (b[1] == 0) return {b[2] != 0 || b[3] != 0 ? text_encoding::utf16_le : text_encoding::utf32_le, 0};
  } else if (b.size() == 2) {
    if (b[0] == 0) return {text_encoding::utf16_be, 0};
    if (b[1] == 0) return {text_encoding::utf16_le, 0};
  }
  return {text_encoding::utf8, 0};
}


std::uint32_t code_unit(std::string_view b, std::size_t at, std::size_t width, bool big_endian) {
  std::uint32_t unit = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const auto byte = static_cast<unsigned char>(b[at + (big_endian ? i : width - 1 - i)]);
    unit = (unit << 8) | byte;
  }
  return unit;
}

// Decodes UTF-16 or UTF-32 to UTF-8 into out; false (out holding what was decoded before the
// fault) on a lone surrogate, a code point above U+10FFFF or a cut code unit.
bool decode_wide(std::string_view b, std::size_t width, bool big_endian, std::string& out) {
  std::size_t i = 0;
  while (b.size() - i >= width) {
    std::uint32_t c = code_unit(b, i, width, big_endian);
    i += width;
    if (width == 2 && is_high_surrogate(c)) {
      if (b.size() - i < 2) return false;
      const std::uint32_t low = code_unit(b, i, 2, big_endian);
      if (!is_low_surrogate(low)) return false;
      i += 2;
      c = code_point_of_surrogates(c, low);
    } else if (is_high_surrogate(c) || is_low_surrogate(c) || c > kLastCodePoint) {
      return false;
    }
    append_utf8(out, static_cast<char32_t>(c));
  }
  return i == b.size();
}

}  // namespace

std::optional<json_syntax_error> parse_mod_json(std::string_view bytes, json_sink& sink) {
  // Most files have LF line ends and are parsed where they lie.
  if (bytes.find('\r') == std::string_view::npos) return parse_normalised(bytes, sink);
  return parse_normalised(normalise_line_ends(bytes), sink);
}

json_parse_result parse_mod_json(std::string_view bytes) {
  value_builder builder;
  json_parse_result result;
  result.error = parse_mod_json(bytes, builder);
  if (!result.error) result.value = builder.take_root();
  return result;
}

json_parse_result parse_schema_json(std::string_view bytes) {
  const encoding_guess guess = detect_encoding(bytes);
  const std::string_view body = bytes.substr(guess.bom_size);
  std::size_t width = 0;
  bool big_endian = false;
  switch (guess.encoding) {
    case text_encoding::utf8:
    case text_encoding::utf8_bom:
      return parse_mod_json(body);
    case text_encoding::utf16_le:
      width = 2;
      break;
    case text_encoding::utf16_be:
      width = 2;
      big_endian = true;
      break;
    case text_encoding::utf32_le:
      width = 4;
      break;
    case text_encoding::utf32_be:
      width = 4;
      big_endian = true;
      break;
  }
  std::string utf8;
  if (!decode_wide(body, width, big_endian, utf8)) {
    const std::string text = normalise_line_ends(utf8);
    return syntax_error(text, width == 2 ? "Invalid UTF-16 data" : "Invalid UTF-32 data", text.size());
  }
  return parse_mod_json(utf8);
}

}  // namespace veshdlc
