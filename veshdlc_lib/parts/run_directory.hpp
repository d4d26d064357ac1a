// The section directory a run writes for a table, as far as the backup and the scan decide it
// (which sections, in which order, their entry lengths and crcs; the mod files decide the rest),
// and what shows that a table's directory is none a run from its backup could have written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "format/table_format.hpp"
#include "parts/game_folder.hpp"

namespace veshdlc {

// The directory a run from a backup with directory `backup` writes: the backup's sections in its
// order, a name listed more than once kept once at its first place (as the reader adds a section
// of a name it has), each with the entry length the backup gives the name last and the crc of the
// first file of the scan that has the name. num_entries and start_offset, which the mod files
// decide, are 0.
std::vector<directory_entry> run_directory(const std::vector<directory_entry>& backup,
                                           const table_file_scan& scan);

// What shows that no run from a backup could have written a table.
struct table_replacement {
  enum class kind {
    sections,      // the section names, in order, are not those a run from the backup writes
    entry_length,  // a section's entry length is not the one a run from the backup writes
    crc,           // a section's crc is none that the files the scan reads carry for its name
  };
  kind what = kind::sections;
  std::string section;                         // entry_length and crc: the section
  std::vector<std::string> found_sections;     // sections: the table's names
  std::vector<std::string> expected_sections;  // sections: the names a run writes
  std::uint32_t found = 0;                     // entry_length, crc: the table's value
  std::vector<std::uint32_t> expected;         // entry_length: the run's; crc: each the scan found
};

// What shows that neither a run from the backup wrote the table's directory `table` nor a run left
// the table alone (its directory is then the backup's own), if anything does. The crc a run writes
// for a name is the first file's of the scan, and which file that is changes once backups exist:
// any crc a file of the scan carries for the name is one a run could have written.
std::optional<table_replacement> replacement_of(const std::vector<directory_entry>& table,
                                                const std::vector<directory_entry>& backup,
                                                const table_file_scan& scan);

}  // namespace veshdlc
