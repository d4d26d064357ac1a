// A synthetic game folder for measuring the tool: the eight tables, a schema catalogue that
// describes them, and mod files, all made with the library's own table and JSON writers.
//
// Every table has three or four sections of four kinds:
//   Data  id, name, desc, category, price, weight, flags, effects (a), tags (b); key id, name unique
//   Link  owner, slot, target, amount, cost, label, reqs (b); composite key (owner, slot)
//   Text  id, text (mostly non-ASCII), voice, pitch (half), speaker, cues (a); key id, voice unique
//   Log   stamp, note; no key (mod rows are appended)
// Scale 1 gives tables of about 1 to 3 MB (about 13 MB in all); row counts grow linearly with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veshdlc::bench {

struct game_folder_options {
  double scale = 1.0;           // multiplies every section's row count
  std::uint32_t mods = 20;      // mod files
  std::uint32_t mod_rows = 50;  // rows in each mod file
  double replace_share = 0.3;   // mod rows that replace a game row
  double conflict_share = 0.05; // mod rows that reuse a key or a unique value of an earlier mod file
  std::uint64_t seed = 1;
};

struct game_folder_summary {
  std::uint64_t table_bytes = 0;
  std::uint64_t largest_table_bytes = 0;
  std::uint64_t mod_bytes = 0;
  std::uint64_t game_rows = 0;
  std::uint64_t mod_rows = 0;
};

// Writes the folder's files into `folder` (created when missing). REQUIRES: the folder holds
// none of the files written here, nor their backups.
game_folder_summary make_game_folder(const std::filesystem::path& folder, const game_folder_options& options);

}  // namespace veshdlc::bench
