// Little-endian fixed-width integers, encoded and decoded with shifts so the bytes are the same on
// any host.
#pragma once

#include <cstdint>
#include <string>

namespace veshdlc {

inline void append_fixed16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

inline void append_fixed32(std::string& out, std::uint32_t v) {
  const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>(v >> 24)};
  out.append(bytes, 4);
}

inline void append_fixed64(std::string& out, std::uint64_t v) {
  append_fixed32(out, static_cast<std::uint32_t>(v));
  append_fixed32(out, static_cast<std::uint32_t>(v >> 32));
}

// REQUIRES: p points at 2, 4 or 8 readable bytes.
inline std::uint16_t decode_fixed16(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t decode_fixed32(const char* p) {
  const auto* b = reinterpret_cast<const unsigned char*>(p);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

inline std::uint64_t decode_fixed64(const char* p) {
  return static_cast<std::uint64_t>(decode_fixed32(p)) | (static_cast<std::uint64_t>(decode_fixed32(p + 4)) << 32);
}

}  // namespace veshdlc
