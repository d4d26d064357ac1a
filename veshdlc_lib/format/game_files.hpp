// The names a run looks for in the game's table folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace veshdlc
