// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace veshdlc {

// Length of the longest valid UTF-8 prefix of text (text.size() when all of it is valid).
std::size_t valid_utf8_prefix(std::string_view text);

inline bool is_valid_utf8(std::string_view text) { return valid_utf8_prefix(text) == text.size(); }

// Where the first zero byte of text is, when the bytes before it are valid UTF-8 (the zero ends a
// string of a table); npos otherwise.
std::size_t utf8_length_up_to_zero(std::string_view text);

// Whether text holds a zero byte with valid UTF-8 before it.
inline bool valid_utf8_up_to_zero(std::string_view text) {
  return utf8_length_up_to_zero(text) != std::string_view::npos;
}

// Number of code points in text, which must be valid UTF-8.
std::size_t count_code_points(std::string_view text);

// Appends the UTF-8 form of code point c (REQUIRES: c is at most U+10FFFF and not a surrogate).
void append_utf8(std::string& out, char32_t c);

constexpr char32_t kLastCodePoint = 0x10FFFF;

// Whether a byte continues a sequence (10xxxxxx) rather than beginning one.
constexpr bool is_continuation_byte(char byte) {
  return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The code point of the well-formed sequence at some position, and the sequence's length; a
// length of 0 when the bytes there are not one.
struct decoded_utf8 {
  char32_t code_point = 0;
  std::size_t length = 0;
};

// Decodes the sequence at text[i] (REQUIRES: i < text.size()).
decoded_utf8 decode_utf8(std::string_view text, std::size_t i);

// Number of bytes at the end of text that begin a sequence without finishing it, going by the
// length its lead byte announces (110xxxxx two, 1110xxxx three, 11110xxx four; whether the
// sequence would be well-formed is not looked at); 0 when the last sequence is whole.
std::size_t unfinished_utf8_tail(std::string_view text);

// What a text's bytes are, as far as its byte-order mark and its first byte that is not UTF-8
// tell: what a file saved by an editor in another encoding is first refused for.
enum class encoding_kind {
  utf8,           // UTF-8 without a byte-order mark, all of it
  utf8_with_bom,  // UTF-8's byte-order mark (EF BB BF) first
  utf16_le,       // UTF-16's mark first: FF FE
  utf16_be,       // FE FF
  utf32_le,       // UTF-32's mark first: FF FE 00 00
  utf32_be,       // 00 00 FE FF
  not_utf8,       // no byte-order mark, and a byte that is not UTF-8
};

struct encoding_finding {
  encoding_kind kind = encoding_kind::utf8;
  // For not_utf8: the first byte that is not UTF-8, its offset, and its line (counted from 1;
  // LF, CR LF and a lone CR each end one) and column (counted from 1, in the code points of the
  // UTF-8 before it on its line).
  unsigned char byte = 0;
  std::size_t offset = 0;
  std::size_t line = 1;
  std::size_t column = 1;
  // For not_utf8: whether the text reads as Windows-1252 instead: no byte before that one is
  // outside ASCII, and none at all is zero or one of the five Windows-1252 leaves undefined.
  bool windows_1252 = false;
};

encoding_finding classify_encoding(std::string_view bytes);

// The code point a byte stands for in Windows-1252; 0 for the bytes it leaves undefined (81,
// 8D, 8F, 90, 9D).
char32_t windows_1252_code_point(unsigned char byte);

// UTF-16 surrogates, which no code point in UTF-8 is; a negative value (no code unit) is neither.
constexpr bool is_high_surrogate(std::int64_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool is_low_surrogate(std::int64_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point a UTF-16 surrogate pair stands for (REQUIRES: a high and a low surrogate).
constexpr char32_t code_point_of_surrogates(std::uint32_t high, std::uint32_t low) {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace veshdlc
