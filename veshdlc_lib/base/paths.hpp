// Paths from and to UTF-8 text, the same way on every host (on Windows the narrow form of a path is
// the ANSI code page, which cannot hold every name).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veshdlc {

inline std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.generic_u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace veshdlc
