// The names a run looks for in the game's table folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.hpp"

namespace veshdlc {

// The eight tables a run writes, in the order it writes them.
inline const std::vector<std::string>& game_table_names() {
  static const std::vector<std::string> names = {"t_costume.tbl", "t_dlc.tbl",  "t_item.tbl",
                                                 "t_recipe.tbl",  "t_shop.tbl", "t_skill.tbl",
                                                 "t_viewer.tbl",  "t_voice.tbl"};
  return names;
}

constexpr std::string_view kSchemaFileName = "veshdlc_schema.json";
constexpr std::string_view kBackupSuffix = ".original";
constexpr std::string_view kModFileSuffix = ".veshdlc.json";

// The name of a table's backup: the table's name with ".original" after it.
inline std::string backup_name_of(std::string_view table) {
  std::string name(table);
  name += kBackupSuffix;
  return name;
}

// The path of a table's backup, beside the table.
inline std::filesystem::path backup_path_of(const std::filesystem::path& table) {
  std::filesystem::path backup = table;
  backup += path_from_utf8(kBackupSuffix);
  return backup;
}

// The table's name for a name that may be its backup's: the name with every ".original" in it
// taken out.
inline std::string table_name_of(std::string name) {
  for (std::size_t at = name.find(kBackupSuffix); at != std::string::npos;
       at = name.find(kBackupSuffix, at)) {
    name.erase(at, kBackupSuffix.size());
  }
  return name;
}

}  // namespace veshdlc
