/*
 * Builds game folders as maps from relative name to bytes, runs the tool on them in temporary
 * folders and judges what an interrupted run left. The generators draw everything from a seed, so
 * a failing folder can be rebuilt from its number. The start functions wrap golden or generated
 * folders, some after a whole run, as cases to interrupt. record_run then takes the reference for
 * one case: the folder after one run and after two, and the first run's file operations.
 * state_checker holds an interrupted folder against that record, first by comparing bytes, then by
 * running the tool on it twice more.
 */
#include "reliability/run_folders.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "base/concurrency.hpp"
#include "base/file_io.hpp"
#include "base/file_system.hpp"
#include "base/paths.hpp"
#include "format/game_files.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {

namespace {

namespace fs = std::filesystem;

// A generated folder's tables: sections of rows (id, name, list) laid out as four u32 values.
std::string section_name(std::size_t table, std::size_t section) {
  // Table 2, section 0 gives "G2_0". The tables, the catalogue and the mod files all take their
  // names from here, which is what makes them match.
  return "G" + std::to_string(table) + "_" + std::to_string(section);
}

std::string generated_table(std::size_t table, std::size_t sections, std::uint32_t rows, std::uint32_t salt) {
  // The directory takes 8 bytes and 80 for each section, then come all rows, then the data. Two
  // sections of 5 rows put the rows at 168, the second section's at 248 and the data at 328.
  const std::uint32_t rows_start = 8 + 80 * static_cast<std::uint32_t>(sections);
  const std::uint32_t data_start = rows_start + 16 * static_cast<std::uint32_t>(sections) * rows;
  std::vector<entry_spec> entries;
  std::string row_bytes;
  std::string data;
  for (std::uint32_t s = 0; s < sections; ++s) {
    // The salt moves the second value by 100, and a folder has at most three sections per table,
    // so tables made with salts 0, 1 and 2 never share it: 500, 600 and 700 for section 0.
    entries.push_back({section_name(table, s), 500 + 100 * salt + s, rows_start + 16 * s * rows, 16, rows});
    for (std::uint32_t r = 0; r < rows; ++r) {
      const std::uint32_t id = r + 1;
      const auto name_offset = static_cast<std::uint32_t>(data_start + data.size());
      data +=
          "row " + std::to_string(id) + " of " + section_name(table, s) + " " + std::to_string(salt) + '\0';
      // Pads the name and its terminator to a multiple of 4 so that the list after it is aligned;
      // data_start is itself a multiple of 4. A 17-byte name gets 3 zero bytes, a 16-byte one
      // none.
      data.append((4 - data.size() % 4) % 4, '\0');
      const auto list_offset = static_cast<std::uint32_t>(data_start + data.size());
      // Lists of 0, 1 and 2 elements take turns. With salt 0, row 1 holds [10], row 2 holds [20,
      // 21] and row 3 is empty, its offset being just where the data stood at that moment.
      const std::uint32_t count = (id + salt) % 3;
      for (std::uint32_t k = 0; k < count; ++k) data += le32(id * 10 + k);
      row_bytes += le32(id) + le32(name_offset) + le32(list_offset) + le32(count);
    }
  }
  return table_bytes(entries, row_bytes + data);
}

// The two vectors run in parallel: sections[i] is the number of sections of the table tables[i].
struct generated_layout {
  std::vector<std::size_t> tables;  // indices into game_table_names()
  std::vector<std::size_t> sections;
};

std::string generated_catalogue(const generated_layout& layout) {
  std::string text = "[";
  for (std::size_t i = 0; i < layout.tables.size(); ++i) {
    for (std::size_t s = 0; s < layout.sections[i]; ++s) {
      // Only the opening bracket is there before the first record, so a longer text means that a
      // comma is due.
      if (text.size() > 1) text += ",\n";
      text += R"({"table_header": ")" + section_name(layout.tables[i], s) +
              R"(", "schema_length": 16, "schema": {"schema": "<4I", "sch_len": 16, )"
              R"("keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}})";
    }
  }
  return text + "]";
}

// Mod file `mod` (1 to 3) replaces rows mod, mod + 3, ... and adds rows from 1000 * mod on, in
// some sections: no two mods touch one row.
std::string generated_mod(const generated_layout& layout, std::uint32_t mod, std::mt19937& random) {
  std::string text = "{";
  for (std::size_t i = 0; i < layout.tables.size(); ++i) {
    for (std::size_t s = 0; s < layout.sections[i]; ++s) {
      // A mod file may skip every section; it is then an object without members, still valid JSON.
      if (random() % 2 == 0) continue;
      if (text.size() > 1) text += ",";
      text += "\n  \"" + section_name(layout.tables[i], s) + "\": [";
      const std::uint32_t count = 1 + random() % 12;
      for (std::uint32_t k = 0; k < count; ++k) {
        // Even k gives mod + 3k, odd k gives 1000 * mod + k: mod 1 with four rows writes 1, 1001,
        // 7 and 1003. Even ones stay at or below 33 and keep the mod's remainder by 3, so mods
        // cannot meet. In a table with few rows some of these are new rows too.
        const std::string id = std::to_string(k % 2 == 0 ? mod + 3 * k : 1000 * mod + k);
        text += std::string(k > 0 ? "," : "") + "\n    {\"id\": " + id + ", \"name\": \"mod " +
                std::to_string(mod) + " row " + id + "\", \"list\": [" + id + "]}";
      }
      text += "]";
    }
  }
  return text + "\n}\n";
}

// A generated game folder: three to eight tables of one to three sections, a catalogue, two or
// three mod files; some seeds add a temporary file a killed run left, or a table that already has
// its backup and was changed since.
struct generated_start {
  generated_layout layout;
  folder_files files;
};

// The order of the draws is part of the result: one draw more or less changes everything after it
// for the same seed. Plain remainders are used because the standard fixes the output of mt19937
// but not that of its distributions.
generated_start generated_folder(unsigned seed) {
  std::mt19937 random(seed);
  generated_layout layout;
  for (std::size_t t = 0; t < game_table_names().size(); ++t) {
    // A table is dropped one time in three, but not once the kept ones and those still to come,
    // this one included, number three or fewer. With eight names and none kept so far, index 5 and
    // the two after it are all taken.
    if (random() % 3 != 0 || layout.tables.size() + (game_table_names().size() - t) <= 3) {
      layout.tables.push_back(t);
      layout.sections.push_back(1 + random() % 3);
    }
  }
  folder_files files;
  files[std::string(kSchemaFileName)] = generated_catalogue(layout);
  for (std::size_t i = 0; i < layout.tables.size(); ++i) {
    const std::uint32_t rows = 5 + random() % (seed % 4 == 0 ? 900 : 120);
    files[game_table_names()[layout.tables[i]]] =
        generated_table(layout.tables[i], layout.sections[i], rows, 0);
  }
  const std::uint32_t mods = 2 + random() % 2;
  for (std::uint32_t m = 1; m <= mods; ++m) {
    files["mod" + std::to_string(m) + std::string(kModFileSuffix)] = generated_mod(layout, m, random);
  }
  if (seed % 3 == 1) files[".t_item.tbl.veshdlc-tmp-0a1b2c"] = "half a table";
  if (seed % 3 == 2) {
    const std::string& table = game_table_names()[layout.tables[0]];
    // The copy has to come before the next line replaces the table; the backup then holds the salt
    // 0 table and the table itself the salt 1 one.
    files[backup_name_of(table)] = files[table];
    files[table] = generated_table(layout.tables[0], layout.sections[0], 7, 1);
  }
  return {layout, files};
}

// The start of a later run: the folder a run left, with its first mod file gone and, where given,
// another one come.
folder_files later_start(const folder_files& after, const std::optional<std::string>& added) {
  folder_files start = after;
  // The map is in byte order, so "zz_later" comes after "mod1" and the loop below removes the old
  // file, not the one just added. Mod files in subfolders are passed over.
  if (added) start["zz_later" + std::string(kModFileSuffix)] = *added;
  for (auto it = start.begin(); it != start.end(); ++it) {
    if (it->first.find('/') == std::string::npos && it->first.ends_with(kModFileSuffix)) {
      start.erase(it);
      break;
    }
  }
  return start;
}

// The folder after an uninterrupted run from files.
folder_files after_a_run(const folder_files& files) {
  temp_folder folder(folder_place::memory);
  lay_files(folder.path(), files);
  run_tool(folder.path());
  return files_in(folder.path());
}
std::optional<std::string> lookup(const folder_files& files, const std::string& name) {
  const auto found = files.find(name);
  // A missing file gives nullopt, which differs from an empty file; two lookups that both find
  // nothing compare equal, and the checks below count on that.
  if (found == files.end()) return std::nullopt;
  return found->second;
}

}  // namespace

bool long_form() {
  const char* form = std::getenv("VESHDLC_RELIABILITY");
  return form != nullptr && std::string(form) == "full";
}

// step picks every step-th golden folder, so 3 takes folders 0, 3 and 6. It must not be 0, or the
// loop would not advance.
std::vector<run_start> golden_starts(bool later, std::size_t step) {
  std::vector<run_start> starts;
  const std::vector<fs::path> golden = golden_folders();
  for (std::size_t g = 0; g < golden.size(); g += step) {
    const std::string what = "golden " + golden[g].filename().string();
    starts.push_back({what, files_in(golden[g] / "start")});
    if (later) starts.push_back({what + ", later run", later_start(after_a_run(starts.back().files), {})});
  }
  return starts;
}

std::vector<run_start> generated_starts(unsigned count, bool later) {
  std::vector<run_start> starts;
  for (unsigned seed = 1; seed <= count; ++seed) {
    const std::string what = "generated folder " + std::to_string(seed);
    const generated_start start = generated_folder(seed);
    starts.push_back({what, start.files});
    if (!later) continue;
    // Mod file 1 gone, and one in its place that touches the same rows.
    std::mt19937 random(seed + 1000);
    // Number 1 again gives the same row ids with the same contents; the separate generator changes
    // which sections are touched and how many rows each gets.
    const std::string replacement = generated_mod(start.layout, 1, random);
    starts.push_back({what + ", later run", later_start(after_a_run(start.files), replacement)});
  }
  return starts;
}

std::vector<run_start> updated_game_starts(unsigned count) {
  std::vector<run_start> starts;
  for (unsigned seed = 1; seed <= count; ++seed) {
    const generated_start start = generated_folder(seed);
    folder_files files = after_a_run(start.files);
    // The first and the last table are two different ones, since a generated folder has at least
    // three. Their backups are left as the run made them.
    for (const std::size_t i : {std::size_t{0}, start.layout.tables.size() - 1}) {
      files[game_table_names()[start.layout.tables[i]]] =
          generated_table(start.layout.tables[i], start.layout.sections[i], 9, 2);
    }
    starts.push_back({"generated folder " + std::to_string(seed) + " after a game update", files});
  }
  return starts;
}

// ASSERT_NE needs a function that returns void, and it leaves only this function: the caller goes
// on after a failure. Files already in the folder under other names stay.
void lay_files(const fs::path& folder, const folder_files& files) {
  for (const auto& [name, bytes] : files) {
    const fs::path target = folder / path_from_utf8(name);
    fs::create_directories(target.parent_path());
    std::FILE* out = std::fopen(target.c_str(), "wb");
    ASSERT_NE(out, nullptr) << name;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size()) << name;
    std::fclose(out);
  }
}

recorded_run record_run(const run_start& start) {
  recorded_run run;
  run.what = start.what;
  run.start = start.files;
  temp_folder folder(folder_place::memory);
  lay_files(folder.path(), start.files);
  recording_disk disk(folder.path());
  {
    // Both guards end with this block: the recorded operations come from one thread in one order,
    // and the second run below is neither recorded nor held to one thread.
    const one_thread_scope one_thread;
    const scoped_file_system recorded(disk);
    run.first_status = run_tool(folder.path()).status;
  }
  EXPECT_EQ(disk.outside_operations(), 0u) << run.what << ": file operations outside the folder";
  run.operations = disk.operations();
  run.first = files_in(folder.path());
  run.second_status = run_tool(folder.path()).status;
  run.second = files_in(folder.path());
  return run;
}

std::optional<std::string> state_checker::fault_in(const folder_files& files,
                                                   const std::set<std::string>& kept_backups) {
  // This check runs on each call because it depends on kept_backups, which is not part of the key;
  // the remembered answer below depends on the files alone.
  if (std::optional<std::string> fault = fault_on_disk(files, kept_backups)) return fault;
  std::string key;
  // The size and the zero bytes mark where each name and content ends, so bytes cannot shift
  // between neighbouring files and give the same key.
  for (const auto& [name, bytes] : files) key += name + '\0' + std::to_string(bytes.size()) + '\0' + bytes;
  const std::size_t hash = std::hash<std::string>()(key);
  const auto known = next_runs_.find(hash);
  if (known != next_runs_.end()) return known->second;
  ++folders_run_;
  return next_runs_[hash] = fault_after_next_runs(files);
}

std::optional<std::string> state_checker::fault_on_disk(const folder_files& files,
                                                        const std::set<std::string>& kept_backups) const {
  for (const std::string& table : game_table_names()) {
    const std::optional<std::string> now = lookup(files, table);
    const bool as_before = now == lookup(run_.start, table);
    if (!as_before && now != lookup(run_.first, table))
      return table + " is neither as it was nor as the run made it";
    const std::string backup = backup_name_of(table);
    const std::optional<std::string> kept = lookup(files, backup);
    // A backup that is present must equal the one the finished run leaves. The branches after it
    // are for an absent one, which is allowed only while the table is unchanged and the backup was
    // neither there before nor in kept_backups.
    if (kept) {
      if (kept != lookup(run_.first, backup)) return backup + " is not the whole copy the run took";
    } else if (run_.start.count(backup) != 0) {
      return backup + " was there before the run and is gone";
    } else if (kept_backups.count(backup) != 0) {
      return backup + " was on disk and is gone";
    } else if (!as_before) {
      return table + " changed and has no backup";
    }
  }
  for (const auto& [name, bytes] : files) {
    const bool known = run_.start.count(name) != 0 || run_.first.count(name) != 0;
    if (!known && !is_temporary_name(utf8_from_path(path_from_utf8(name).filename()))) {
      return "a file came from nowhere: " + name;
    }
    if (known && name.ends_with(kModFileSuffix) && lookup(run_.start, name) != bytes &&
        lookup(run_.first, name) != bytes) {
      return name + " changed";
    }
  }
  for (const auto& [name, bytes] : run_.start) {
    // A file that the uninterrupted run removes as well may be missing here.
    if (files.count(name) == 0 && run_.first.count(name) != 0) return name + " is gone";
  }
  return std::nullopt;
}

std::optional<std::string> state_checker::fault_after_next_runs(const folder_files& files) const {
  temp_folder folder(folder_place::memory);
  lay_files(folder.path(), files);
  const run_result next = run_tool(folder.path());
  // An interruption can leave anything from the untouched start to the finished first run, so the
  // next run may count as the first or as the second.
  if (next.status != run_.first_status && next.status != run_.second_status) {
    return "the next run ended with status " + std::to_string(next.status) + ": " + next.output;
  }
  // Looked for before the second run, so that a temporary file only that run would remove still
  // counts as a fault.
  const std::vector<std::string> left = temporaries_in(folder.path());
  if (!left.empty()) return "a temporary file outlived the next run: " + left.front();
  run_tool(folder.path());
  const folder_files after = files_in(folder.path());
  // If the interrupted run had in fact finished, this is the state after three runs, so the
  // comparison also needs a third run to change nothing. The loop below only finds a file to name;
  // if all match, the difference is an extra file.
  if (after == run_.second) return std::nullopt;
  for (const auto& [name, bytes] : run_.second) {
    if (lookup(after, name) != bytes)
      return "after the next run and one more, " + name + " is not as two runs leave it";
  }
  return "after the next run and one more, there are files two runs do not leave";
}

}  // namespace veshdlc::testing
