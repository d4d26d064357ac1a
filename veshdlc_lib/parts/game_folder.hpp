// What is read of a game folder before any mod file: the schema catalogue file, and the section
// directories of the table files the scan finds. Both return what they found, with the messages
// and the problem a run shows for them, and leave showing them to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/schema_catalogue.hpp"
#include "format/table_format.hpp"
#include "parts/problem.hpp"

namespace veshdlc {

struct catalogue_file {
  bool missing = false;  // no file: the catalogue is empty
  schema_catalogue catalogue;
  std::optional<problem> stop;  // a file that cannot be read, parsed or used
};

// Loads the catalogue file at path, named as the folder's catalogue in messages.
catalogue_file load_catalogue_file(const std::filesystem::path& path);

// One table file whose section directory the scan read.
struct scanned_table {
  std::filesystem::path path;  // relative to the root
  std::vector<directory_entry> entries;
};

struct table_file_scan {
  std::vector<scanned_table> tables;  // in scan order; files that are not tables are left out
  // Each section name's entry length, as the last file that has the name gives it, and its crc, as
  // the first one does.
  std::unordered_map<std::string, std::uint32_t> entry_lengths;
  std::unordered_map<std::string, std::uint32_t> crcs;
  std::vector<problem> warnings;  // files skipped, in scan order
  std::optional<problem> stop;        // a directory that cannot be read; the scan ended there
};

// Reads the section directory of every table file below root (list_table_candidates).
table_file_scan scan_table_files(const std::filesystem::path& root);

}  // namespace veshdlc
