/*
 * Predicts the directory a run would write from a backup and compares a table's directory with it.
 * replacement_of first lets a table through whose directory matches the backup, then checks names,
 * entry lengths and crcs in that order and reports the first difference alone. The name check must
 * precede the entry length loop, which reads both lists with one index.
 */
#include "parts/run_directory.hpp"

#include <algorithm>
#include <string_view>

namespace veshdlc {

namespace {

std::vector<std::string> names_of(const std::vector<directory_entry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const directory_entry& e : entries) names.push_back(e.name);
  return names;
}

// Row counts and start offsets are not compared: directories that differ in these alone count as
// the same.
bool same_directory(const std::vector<directory_entry>& a, const std::vector<directory_entry>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const directory_entry& x, const directory_entry& y) {
                      return x.name == y.name && x.entry_length == y.entry_length && x.crc == y.crc;
                    });
}

// Every crc the files of the scan carry for a section name, in scan order.
std::vector<std::uint32_t> crcs_in_scan(const table_file_scan& scan, std::string_view name) {
  std::vector<std::uint32_t> crcs;
  for (const scanned_table& table : scan.tables) {
    for (const directory_entry& entry : table.entries) {
      // A crc that several files share is listed once, in the place where it first occurs.
      if (entry.name == name && std::find(crcs.begin(), crcs.end(), entry.crc) == crcs.end())
        crcs.push_back(entry.crc);
    }
  }
  return crcs;
}

}  // namespace

std::vector<directory_entry> run_directory(const std::vector<directory_entry>& backup,
                                           const table_file_scan& scan) {
  std::vector<directory_entry> written;
  for (const directory_entry& e : backup) {
    const auto earlier = std::find_if(written.begin(), written.end(),
                                      [&](const directory_entry& w) { return w.name == e.name; });
    if (earlier != written.end()) {
      // Only the length is overwritten; place and crc stay those of the first listing. Lengths 8
      // for items, 12 for skills, then 16 for items give items 16, skills 12.
      earlier->entry_length = e.entry_length;
      continue;
    }
    directory_entry& entry = written.emplace_back();
    entry.name = e.name;
    const auto crc = scan.crcs.find(e.name);
    // A name the scan has no crc for keeps the backup's.
    entry.crc = crc != scan.crcs.end() ? crc->second : e.crc;
    entry.entry_length = e.entry_length;
  }
  return written;
}

std::optional<table_replacement> replacement_of(const std::vector<directory_entry>& table,
                                                const std::vector<directory_entry>& backup,
                                                const table_file_scan& scan) {
  // Must come before the comparison with written: a backup that lists a name twice is longer than
  // written, so its untouched table would be reported as having other sections.
  if (same_directory(table, backup)) return std::nullopt;
  const std::vector<directory_entry> written = run_directory(backup, scan);
  table_replacement r;
  const bool same_names =
      std::equal(table.begin(), table.end(), written.begin(), written.end(),
                 [](const directory_entry& a, const directory_entry& b) { return a.name == b.name; });
  if (!same_names) {
    r.what = table_replacement::kind::sections;
    r.found_sections = names_of(table);
    r.expected_sections = names_of(written);
    return r;
  }
  // Equal names imply equal sizes, so written[i] exists and is the same section.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].entry_length != written[i].entry_length) {
      r.what = table_replacement::kind::entry_length;
      r.section = table[i].name;
      r.found = table[i].entry_length;
      r.expected = {written[i].entry_length};
      return r;
    }
  }
  for (const directory_entry& e : table) {
    std::vector<std::uint32_t> crcs = crcs_in_scan(scan, e.name);
    if (std::find(crcs.begin(), crcs.end(), e.crc) == crcs.end()) {
      r.what = table_replacement::kind::crc;
      r.section = e.name;
      r.found = e.crc;
      r.expected = std::move(crcs);
      return r;
    }
  }
  return std::nullopt;
}

}  // namespace veshdlc
