// make_game_folder: writes a synthetic game folder for measuring the tool.
//
//   make_game_folder FOLDER [--scale S] [--mods N] [--mod-rows M] [--replace P] [--conflict P] [--seed K]
//
// Scale 1 gives tables of about 1 to 3 MB each; the row counts grow linearly with the scale.
#include <charconv>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "game_folder.hpp"

namespace {

int usage() {
  std::cerr << "usage: make_game_folder FOLDER [--scale S] [--mods N] [--mod-rows M] [--replace P]"
               " [--conflict P] [--seed K]\n";
  return 2;
}

template <class T>
bool parse(std::string_view text, T& out) {
  if constexpr (std::is_floating_point_v<T>) {
    char* end = nullptr;
    const std::string copy(text);
    out = std::strtod(copy.c_str(), &end);
    return !copy.empty() && *end == '\0';
  } else {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  veshdlc::bench::game_folder_options options;
  for (int i = 2; i < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return usage();
    const std::string_view value = argv[i + 1];
    bool ok = false;
    if (flag == "--scale") ok = parse(value, options.scale);
    else if (flag == "--mods") ok = parse(value, options.mods);
    else if (flag == "--mod-rows") ok = parse(value, options.mod_rows);
    else if (flag == "--replace") ok = parse(value, options.replace_share);
    else if (flag == "--conflict") ok = parse(value, options.conflict_share);
    else if (flag == "--seed") ok = parse(value, options.seed);
    if (!ok) return usage();
  }
  try {
    const veshdlc::bench::game_folder_summary s = veshdlc::bench::make_game_folder(argv[1], options);
    std::cout << "tables " << s.table_bytes << " bytes (largest " << s.largest_table_bytes << "), "
              << s.game_rows << " rows; mod files " << s.mod_bytes << " bytes, " << s.mod_rows << " rows\n";
  } catch (const std::exception& e) {
    std::cerr << "make_game_folder: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
