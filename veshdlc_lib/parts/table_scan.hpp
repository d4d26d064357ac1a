// Finding every table file below the root folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace veshdlc {

// The table files whose directories the scan reads, relative to root: every "*.tbl.original", then
// every "*.tbl" without a backup beside it. Each group is in depth-first order: a folder's own
// files first, then each subfolder with everything below it; entries of a folder in code-point
// order of their names. Names beginning with a dot are neither matched nor entered, and folder
// links are not followed.
std::vector<std::filesystem::path> list_table_candidates(const std::filesystem::path& root);

// Where the eight tables a run writes are, for a root that may be the wrong folder.
struct game_table_places {
  bool here = false;  // root holds one of the eight tables or its backup
  // When not here: the folders below root that hold one, relative to root, in the scan's order.
  std::vector<std::filesystem::path> below;
};

// Looks in root, and when root holds none of the eight tables nor their backups, in the folders
// below it down to max_depth levels (1: root's own subfolders), passing over the same names and
// links as the scan. Nothing is looked for below a folder that holds one.
game_table_places find_game_tables(const std::filesystem::path& root, int max_depth = 2);

}  // namespace veshdlc
