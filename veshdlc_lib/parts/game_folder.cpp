/*
 * Loads the schema catalogue, and gathers the section directories of the table files below a root.
 * Read failures come back as problems in the result: for the catalogue they set stop, while the
 * scan skips the file with a warning and ends early only on a malformed directory.
 */
#include "parts/game_folder.hpp"

#include <algorithm>
#include <system_error>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "format/game_files.hpp"
#include "format/json_reader.hpp"
#include "parts/mod_files.hpp"
#include "parts/table_scan.hpp"

namespace veshdlc {

catalogue_file load_catalogue_file(const std::filesystem::path& path) {
  catalogue_file result;
  std::error_code ec;
  // With an error code, exists gives false on failure too, so a path that cannot be examined also
  // counts as missing.
  if (!std::filesystem::exists(path, ec)) {
    result.missing = true;
    return result;
  }
  const std::string name(kSchemaFileName);
  std::string bytes;
  try {
    bytes = read_file(path);
  } catch (const io_error& e) {
    result.stop = make_problem(problem_kind::cannot_read, name, e.what());
    return result;
  }
  const json_parse_result parsed = parse_schema_json(bytes);
  if (parsed.error) {
    result.stop = decoding_problem(name, *parsed.error);
    return result;
  }
  if (const std::optional<std::string> fault = result.catalogue.load(*parsed.value)) {
    result.stop = make_problem(problem_kind::catalogue, name, *fault);
  }
  return result;
}

table_file_scan scan_table_files(const std::filesystem::path& root) {
  table_file_scan scan;
  for (const std::filesystem::path& candidate : list_table_candidates(root)) {
    const std::string shown = utf8_from_path(candidate);
    std::string head;
    try {
      // The header alone tells where the directory ends, so a second read fetches just that much
      // and the rows stay unread. A short head or another magic goes to read_directory as it is.
      head = read_file_prefix(root / candidate, kTableHeaderSize);
      if (head.size() >= kTableHeaderSize && head.compare(0, kTableMagic.size(), kTableMagic) == 0) {
        const std::uint64_t end = directory_end(head);
        // The cap keeps a 64-bit end from wrapping where size_t is 32 bits.
        head = read_file_prefix(root / candidate,
                                static_cast<std::size_t>(std::min<std::uint64_t>(end, SIZE_MAX)));
      }
    } catch (const io_error& e) {
      scan.warnings.push_back(make_problem(problem_kind::scan_skipped, shown, e.what()));
      continue;
    }
    directory_read directory;
    try {
      directory = read_directory(head);
    } catch (const table_format_error& e) {
      // Tables and warnings gathered before this file stay in the result.
      scan.stop = make_problem(problem_kind::bad_table, shown, e.what());
      return scan;
    }
    if (directory.status == directory_status::not_a_table) continue;
    if (directory.status == directory_status::truncated) {
      scan.warnings.push_back(
          make_problem(problem_kind::scan_truncated, shown, "the file ends inside its section directory"));
      continue;
    }
    for (const directory_entry& entry : directory.entries) {
      // If two files give a section crcs 1 and 2 and lengths 8 and 12, crc 1 and length 12 remain.
      scan.crcs.try_emplace(entry.name, entry.crc);
      scan.entry_lengths[entry.name] = entry.entry_length;
    }
    // Moves the entries out, so this must follow the loop that reads them.
    scan.tables.push_back({candidate, std::move(directory.entries)});
  }
  return scan;
}

}  // namespace veshdlc
