// Paths from and to UTF-8 text, the same way on every host (on Windows the narrow form of a path is
// the ANSI code page, which cannot hold every name).
#pragma once

#include <algorithm>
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

// A name in the UTF-8 form of utf8_from_path, with the host's own separator: '\' on Windows, as its
// shells and editors write paths; unchanged elsewhere. For what veshdlc shows the user only: the
// installer's messages and the files the tools write keep the '/' form.
inline std::string with_native_separators(std::string text) {
#ifdef _WIN32
  std::replace(text.begin(), text.end(), '/', '\\');
#endif
  return text;
}

// A path as veshdlc's messages show it.
inline std::string display_path(const std::filesystem::path& path) {
  return with_native_separators(utf8_from_path(path));
}

}  // namespace veshdlc
