// Finding every table file below the root folder.
#pragma once

#include <filesystem>
#include <vector>

namespace veshdlc {

// The table files whose directories the scan reads, relative to root: every "*.tbl.original", then
// every "*.tbl" without a backup beside it. Each group is in depth-first order: a folder's own
// files first, then each subfolder with everything below it; entries of a folder in code-point
// order of their names. Names beginning with a dot are neither matched nor entered, and folder
// links are not followed.
std::vector<std::filesystem::path> list_table_candidates(const std::filesystem::path& root);

}  // namespace veshdlc
