/*
 * Searches folders for table files, by name suffix over a whole tree or by the known game table
 * names down to a few levels. Both searches read folders through list_folder, so they share its
 * sorted order and what it passes over. The full walk gathers backups and tables in separate
 * lists, which list_table_candidates then joins, while find_game_tables goes no deeper once a
 * folder matches. A folder that cannot be opened counts as empty.
 */
#include "parts/table_scan.hpp"

#include <algorithm>
#include <string>
#include <system_error>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/utf8.hpp"
#include "format/game_files.hpp"
#include "format/table_format.hpp"

namespace veshdlc {

namespace {

constexpr std::string_view kTableSuffix = ".tbl";
// A name with this ending does not end in ".tbl", so no file lands in both lists.
constexpr std::string_view kBackupTableSuffix = ".tbl.original";

struct folder_entry {
  std::string name;  // UTF-8
  bool is_folder = false;
};

// The folder's visible entries in code-point order (UTF-8 byte order is code-point order).
std::vector<folder_entry> list_folder(const std::filesystem::path& folder) {
  std::vector<folder_entry> entries;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (const std::filesystem::directory_entry& entry : it) {
    std::string name = utf8_from_path(entry.path().filename());
    if (name.empty() || name.front() == '.') continue;
    std::error_code status_ec;
    // is_directory follows links, so a link to a folder must be told apart here: entering one that
    // points back up the tree could make the walk endless. A link to a regular file is kept as a
    // file.
    const bool is_link = entry.is_symlink(status_ec);
    if (entry.is_directory(status_ec)) {
      if (!is_link) entries.push_back({std::move(name), true});
    } else if (entry.is_regular_file(status_ec)) {
      entries.push_back({std::move(name), false});
    }
  }
  // directory_iterator promises no order, so the sort is what makes results repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const folder_entry& a, const folder_entry& b) { return a.name < b.name; });
  return entries;
}

void walk(const std::filesystem::path& root, const std::filesystem::path& relative,
          std::vector<std::filesystem::path>& backups, std::vector<std::filesystem::path>& tables) {
  const std::vector<folder_entry> entries = list_folder(relative.empty() ? root : root / relative);
  // Two passes put a folder's own files first: with a file b.tbl and a folder a, b.tbl comes
  // before a/c.tbl although "a" sorts first.
  for (const folder_entry& entry : entries) {
    if (entry.is_folder) continue;
    if (name_has_suffix(entry.name, kBackupTableSuffix)) {
      backups.push_back(relative / path_from_utf8(entry.name));
    } else if (name_has_suffix(entry.name, kTableSuffix)) {
      tables.push_back(relative / path_from_utf8(entry.name));
    }
  }
  for (const folder_entry& entry : entries) {
    if (entry.is_folder) walk(root, relative / path_from_utf8(entry.name), backups, tables);
  }
}

// Whether the folder holds one of the eight tables or its backup, as a run looks for them.
bool holds_game_table(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const std::string& table : game_table_names()) {
    if (std::filesystem::exists(folder / path_from_utf8(table), ec) ||
        std::filesystem::exists(folder / path_from_utf8(backup_name_of(table)), ec)) {
      return true;
    }
  }
  return false;
}

void find_below(const std::filesystem::path& root, const std::filesystem::path& relative, int depth_left,
                std::vector<std::filesystem::path>& found) {
  // With a depth of 2, a and a/b are tested but a/b/c is not; a depth of 0 or less tests no
  // subfolder.
  if (depth_left <= 0) return;
  for (const folder_entry& entry : list_folder(relative.empty() ? root : root / relative)) {
    if (!entry.is_folder) continue;
    const std::filesystem::path sub = relative / path_from_utf8(entry.name);
    if (holds_game_table(root / sub)) {
      found.push_back(sub);
    } else {
      find_below(root, sub, depth_left - 1, found);
    }
  }
}

}  // namespace

std::vector<std::filesystem::path> list_table_candidates(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> backups;
  std::vector<std::filesystem::path> tables;
  walk(root, {}, backups, tables);
  for (const std::filesystem::path& table : tables) {
    std::error_code ec;
    if (!std::filesystem::exists(root / backup_path_of(table), ec)) backups.push_back(table);
  }
  return backups;
}

game_table_places find_game_tables(const std::filesystem::path& root, int max_depth) {
  game_table_places places;
  places.here = holds_game_table(root);
  if (!places.here) find_below(root, {}, max_depth, places.below);
  return places;
}

}  // namespace veshdlc
