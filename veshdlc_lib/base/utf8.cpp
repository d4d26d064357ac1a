#include "base/utf8.hpp"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace veshdlc {

namespace {

bool in_range(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Length of the well-formed sequence at text[i], or 0 when it is not one. The ranges of the
// second byte rule out overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (in_range(lead, 0xC2, 0xDF)) {
    length = 2;
  } else if (in_range(lead, 0xE0, 0xEF)) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (in_range(lead, 0xF0, 0xF4)) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() - i < length) return 0;
  if (!in_range(static_cast<unsigned char>(text[i + 1]), low, high)) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (!in_range(static_cast<unsigned char>(text[i + k]), 0x80, 0xBF)) return 0;
  }
  return length;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // ASCII eight bytes at a time: most text is.
    while (text.size() - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i == text.size()) break;
    const std::size_t length = sequence_length(text, i);
    if (length == 0) break;
    i += length;
  }
  return i;
}

std::size_t utf8_length_up_to_zero(std::string_view text) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  std::size_t i = 0;
  while (i < text.size()) {
#if defined(__SSE2__) || defined(_M_X64)
    // ASCII sixteen bytes at a time, where every x86-64 processor can.
    while (text.size() - i >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
      const auto zero = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, _mm_setzero_si128())));
      if (zero != 0) {
        const auto at = static_cast<unsigned>(std::countr_zero(zero));
        if ((high & ((1u << at) - 1)) == 0) return i + at;  // ASCII up to the zero byte
      }
      if (high != 0) {
        i += static_cast<std::size_t>(std::countr_zero(high));  // the first byte that is not ASCII
        break;
      }
      i += 16;
    }
#endif
    // ASCII eight bytes at a time.
    while (text.size() - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      const std::uint64_t high = word & kHighBits;
      const std::uint64_t zero = (word - kOnes) & ~word & kHighBits;  // non-zero when a byte is zero
      if (high == 0 && zero != 0 && std::endian::native == std::endian::little) {
        // ASCII up to a zero byte, the first of the word's marked bytes in memory order.
        return i + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
      }
      if ((high | zero) != 0) break;
      i += 8;
    }
    if (i == text.size()) break;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (lead == 0) return i;
      ++i;
      continue;
    }
    // Two-byte characters, the most frequent outside ASCII, and three-byte ones whose lead allows
    // any continuation bytes (all but E0 and ED), without a call.
    if (lead >= 0xC2 && lead <= 0xDF && text.size() - i >= 2 &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
      i += 2;
      continue;
    }
    if (lead >= 0xE1 && lead <= 0xEF && lead != 0xED && text.size() - i >= 3 &&
        (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    const std::size_t length = sequence_length(text, i);
    if (length == 0) return std::string_view::npos;
    i += length;
  }
  return std::string_view::npos;
}

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if (!is_continuation_byte(c)) ++count;
  }
  return count;
}

decoded_utf8 decode_utf8(std::string_view text, std::size_t i) {
  const std::size_t length = sequence_length(text, i);
  if (length == 0) return {};
  // The lead byte's payload bits: 7 of one byte, 5, 4 or 3 of a longer sequence.
  constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t c = static_cast<unsigned char>(text[i]) & kLeadBits[length];
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {c, length};
}

std::size_t unfinished_utf8_tail(std::string_view text) {
  for (std::size_t back = 1; back <= 4 && back <= text.size(); ++back) {
    const char byte = text[text.size() - back];
    if (is_continuation_byte(byte)) continue;  // look further back for the lead byte
    const auto c = static_cast<unsigned char>(byte);
    const std::size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t windows_1252_code_point(unsigned char byte) {
  // 80 to 9F; the rest is Latin-1, byte for code point.
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
  };
  if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
  return byte;
}

encoding_finding classify_encoding(std::string_view bytes) {
  using namespace std::string_view_literals;
  // UTF-32 LE's mark begins with UTF-16 LE's: the longer marks are looked at first.
  static constexpr std::pair<std::string_view, encoding_kind> kMarks[] = {
      {"\x00\x00\xFE\xFF"sv, encoding_kind::utf32_be},  {"\xFF\xFE\x00\x00"sv, encoding_kind::utf32_le},
      {"\xFE\xFF"sv, encoding_kind::utf16_be},          {"\xFF\xFE"sv, encoding_kind::utf16_le},
      {"\xEF\xBB\xBF"sv, encoding_kind::utf8_with_bom},
  };
  encoding_finding found;
  for (const auto& [mark, kind] : kMarks) {
    if (bytes.substr(0, mark.size()) != mark) continue;
    found.kind = kind;
    return found;
  }
  const std::size_t bad = valid_utf8_prefix(bytes);
  if (bad == bytes.size()) return found;
  found.kind = encoding_kind::not_utf8;
  found.byte = static_cast<unsigned char>(bytes[bad]);
  found.offset = bad;
  bool plain_before = true;  // ASCII without a zero byte
  for (std::size_t i = 0; i < bad; ++i) {
    const char c = bytes[i];
    if (c == '\n' || (c == '\r' && (i + 1 == bad || bytes[i + 1] != '\n'))) {
      ++found.line;
      found.column = 1;
    } else if (!is_continuation_byte(c) && c != '\r') {
      ++found.column;
    }
    if (c == 0 || static_cast<unsigned char>(c) >= 0x80) plain_before = false;
  }
  found.windows_1252 =
      plain_before && std::none_of(bytes.begin() + static_cast<std::ptrdiff_t>(bad), bytes.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b == 0 || windows_1252_code_point(b) == 0;
      });
  return found;
}

}  // namespace veshdlc
