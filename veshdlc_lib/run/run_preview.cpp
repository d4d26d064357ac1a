/*
 * Plays a run through in memory and gathers its outcome: loaded mod files, conflicts, each table's
 * state and the problem that would stop it. Mod files are all loaded before the first table is
 * merged, because a table needs the rows of every one of them. Other threads read ahead, but
 * results are taken and judged in the run's order. A fatal problem is stored in result_.stop and
 * ends the preview, while a file that is no table or lacks schemas only gets messages and the next
 * table follows.
 */
#include "run/run_preview.hpp"

#include <system_error>
#include <unordered_map>

#include "base/concurrency.hpp"
#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "format/game_files.hpp"
#include "format/text_form.hpp"
#include "parts/image_builder.hpp"
#include "parts/mod_files.hpp"
#include "parts/table_merge.hpp"
#include "parts/table_reader.hpp"

namespace veshdlc {

namespace {

// Mod files and tables read ahead, as a run reads them.
constexpr std::size_t kModFilesAhead = 64;
constexpr std::size_t kModBytesAhead = std::size_t{64} << 20;
constexpr std::size_t kTablesAhead = 2;

// A table's source file, read and its rows checked ahead of its turn.
struct table_source {
  std::string name;  // the backup, or the table when no backup is there yet
  bool backup_made = false;
  std::string bytes;
  // Kept as text until the table's turn, so that a failed read stops the preview where a run would
  // meet it, not when the thread did.
  std::optional<std::string> read_error;
  std::vector<bool> sound;  // as sound_sections gives it
};

// Serves a single run, as run moves result_ out. The root, the catalogue and both callbacks are
// held by reference and must outlive the object; the scan's maps are copied because preview_table
// changes them.
class previewer {
 public:
  previewer(const std::filesystem::path& root, const schema_catalogue& catalogue, const table_file_scan& scan,
            const std::function<void(const table_preview&, const run_preview&)>& on_table,
            const std::function<bool(const std::string&)>& leave_out)
      : root_(root),
        catalogue_(catalogue),
        on_table_(on_table),
        leave_out_(leave_out),
        crcs_(scan.crcs),
        entry_lengths_(scan.entry_lengths) {}

  run_preview run() {
    // The tables' sources are read, and their rows checked, in a second thread from the start;
    // mod files are parsed in a third, ahead of the one whose rows are checked for duplicates.
    std::vector<std::string> present;
    // The list is complete before the reader below starts, since its thread uses it by reference.
    // A table with neither file nor backup is left out.
    for (const std::string& table : game_table_names()) {
      std::error_code ec;
      if (std::filesystem::exists(path_of(backup_name_of(table)), ec) ||
          std::filesystem::exists(path_of(table), ec)) {
        present.push_back(table);
      }
    }
    using tables_reader = read_ahead<table_source>;
    tables_reader tables(
        present.size(),
        [&](std::size_t i) {
          // The size is given as 0 and the byte limit as SIZE_MAX, so this reader is held back by
          // the number of tables alone.
          return tables_reader::produced{read_source(present[i]), 0};
        },
        kTablesAhead, SIZE_MAX);

    std::vector<std::string> names = list_mod_files(root_);
    // Names are filtered before the reader starts, which keeps its indexes in step with the loop
    // that takes the results.
    if (leave_out_) std::erase_if(names, leave_out_);
    {
      using mods_reader = read_ahead<loaded_mod_file>;
      // Used by the reader's callback only, and declared before the reader so that it is destroyed
      // after it.
      std::string buffer;
      mods_reader mods(
          names.size(),
          [&, entry_lengths = entry_lengths_](std::size_t i) {
            mods_reader::produced p;
            const std::filesystem::path path = path_of(names[i]);
            std::error_code ec;
            // A missing file is not deferred: load_mod_file checks for it again at its turn and
            // passes over it.
            const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
            if (type == std::filesystem::file_type::regular ||
                type == std::filesystem::file_type::not_found) {
              p.item = read_mod_file(names[i], path, buffer, catalogue_, entry_lengths);
              p.bytes = buffer.size();
            } else {
              p.item.name = names[i];
              p.item.deferred = true;  // a pipe or a device is read at its turn, as a run reads it
            }
            return p;
          },
          kModFilesAhead, kModBytesAhead);
      for (const std::string& name : names) {
        loaded_mod_file loaded = mods.next();
        if (!load_mod_file(name, loaded)) return std::move(result_);
      }
    }
    for (const std::string& table : present) {
      table_source source = tables.next();
      const bool go_on = preview_table(table, source);
      // The bytes go back only once preview_table has finished, because the reading thread may
      // take the buffer and fill it with another table at once.
      buffers_.give(std::move(source.bytes));
      if (!go_on) break;
    }
    return std::move(result_);
  }

 private:
  std::filesystem::path path_of(const std::string& name) const { return root_ / path_from_utf8(name); }

  // Always returns false, so a caller can record the problem and tell run to end in one return
  // statement.
  bool stop_with(problem p) {
    result_.stop = std::move(p);
    return false;
  }

  bool load_mod_file(const std::string& name, loaded_mod_file& loaded) {
    std::error_code ec;
    // A file that has gone since the listing is no error, and it takes no place in mod_files.
    if (!std::filesystem::exists(path_of(name), ec)) return true;
    mod_file_load load;
    if (!loaded.deferred) {
      if (loaded.read_error) {
        problem p = fatal(*loaded.read_error);
        p.file = name;
        return stop_with(std::move(p));
      }
      load = std::move(loaded.load);
    } else {
      try {
        read_file_into(path_of(name), bytes_);
      } catch (const io_error& e) {
        problem p = fatal(e.what());
        p.file = name;
        return stop_with(std::move(p));
      }
      load = load_mod_text(bytes_, name, catalogue_, entry_lengths_);
    }
    if (load.syntax) {
      problem p = decoding_problem(name, *load.syntax);
      p.line = load.syntax->line;
      return stop_with(std::move(p));
    }
    if (load.validation.stop) return stop_with(std::move(*load.validation.stop));
    std::vector<mod_section>& sections = load.validation.sections;
    // The search comes before this file's rows join mod_rows; otherwise the file would be compared
    // with its own rows.
    for (duplicate_group& group : find_duplicates(sections, name, result_.mod_rows, registry_)) {
      for (duplicate_conflict& c : group.conflicts) result_.conflicts.push_back(std::move(c));
    }
    // The file's index in mod_files, taken before it is appended: after two loaded files the third
    // gets 2.
    const auto source = static_cast<std::uint32_t>(result_.mod_files.size());
    result_.mod_files.push_back(name);
    for (mod_section& section : sections) {
      section.rows.source = source;
      result_.mod_rows[section.name].add(std::move(section.rows));
    }
    return true;
  }

  // A table's source as the run would read it at its turn: it writes no file before, and the
  // preview writes none at all.
  table_source read_source(const std::string& table_name) {
    table_source source;
    std::error_code ec;
    // Without a backup, a run would first make one from the table, so the table's own bytes stand
    // in for it.
    source.backup_made = !std::filesystem::exists(path_of(backup_name_of(table_name)), ec);
    source.name = source.backup_made ? table_name : backup_name_of(table_name);
    // A buffer a table before this one was read into: its memory is reused.
    source.bytes = buffers_.take();
    try {
      read_file_into(path_of(source.name), source.bytes);
    } catch (const io_error& e) {
      source.read_error = e.what();
      // The sound list stays empty here; preview_table stops on the read error before it would use
      // it.
      return source;
    }
    source.sound = sound_sections(source.bytes, catalogue_);
    return source;
  }

  bool preview_table(const std::string& table_name, const table_source& source) {
    const std::string backup_name = backup_name_of(table_name);
    // Added before any check, so a table that stops the preview is still listed with what was
    // known of it by then.
    table_preview& t = result_.tables.emplace_back();
    t.table = table_name;
    t.backup_made = source.backup_made;
    t.source = source.name;
    if (source.read_error) {
      problem p = fatal(*source.read_error);
      p.file = t.source;
      return stop_with(std::move(p));
    }
    // Read under the backup's name, as the run reads the backup it has just made.
    table_read read =
        read_table_bytes(backup_name, source.bytes, catalogue_, result_.mod_rows, &source.sound);
    if (!read.is_table) {
      t.is_table = false;
      t.messages.push_back(not_a_table_message(backup_name, table_name));
      if (on_table_) on_table_(t, result_);
      return true;
    }
    for (const directory_entry& entry : read.entries) {
      // The first checksum seen for a section is kept, while its entry length follows the latest
      // table. With 7 and 40 on record, a table giving 9 and 44 leaves 7 and 44.
      crcs_.try_emplace(entry.name, entry.crc);
      entry_lengths_[entry.name] = entry.entry_length;
    }
    t.entries = read.entries;
    for (const std::string& section : read.missing_schemas) {
      t.messages.push_back(missing_schema_message(section, backup_name));
    }
    t.missing_schemas = std::move(read.missing_schemas);
    if (read.stop) return stop_with(std::move(*read.stop));
    // Points to a local of this call, so each return below must clear it first.
    t.read = &read.table;
    if (!t.missing_schemas.empty()) {
      if (on_table_) on_table_(t, result_);
      t.read = nullptr;
      return true;
    }
    const std::vector<merged_section> merged = merge_table(read.table, result_.mod_rows);
    std::vector<image_section> sections;
    sections.reserve(merged.size());
    for (const merged_section& m : merged) {
      // The address of m stays good during the build because merged is not changed after this
      // point.
      sections.push_back({m.raw->name, crcs_[m.raw->name], entry_lengths_[m.raw->name], m.raw->schema, &m});
    }
    if (std::optional<problem> p = build_image(table_name, source.bytes, sections, image_)) {
      t.read = nullptr;
      return stop_with(std::move(*p));
    }
    t.rebuilt = true;
    t.merged = &merged;
    t.image = image_;
    if (on_table_) on_table_(t, result_);
    // The result outlives this call, but the table read and its merge do not, and image_ is used
    // again for the next table.
    t.read = nullptr;
    t.merged = nullptr;
    t.image = {};
    return true;
  }

  const std::filesystem::path& root_;
  const schema_catalogue& catalogue_;
  const std::function<void(const table_preview&, const run_preview&)>& on_table_;
  const std::function<bool(const std::string&)>& leave_out_;
  std::unordered_map<std::string, std::uint32_t> crcs_;
  std::unordered_map<std::string, std::uint32_t> entry_lengths_;
  duplicate_registry registry_;
  shared_pool<std::string> buffers_;  // the tables' buffers, between the two threads
  // For deferred mod files, read on the calling thread; the reader's own buffer may be in use at
  // that moment.
  std::string bytes_;
  std::string image_;
  run_preview result_;
};

}  // namespace

run_preview preview_run(const std::filesystem::path& root, const schema_catalogue& catalogue,
                        const table_file_scan& scan,
                        const std::function<void(const table_preview&, const run_preview&)>& on_table,
                        const std::function<bool(const std::string&)>& leave_out) {
  return previewer(root, catalogue, scan, on_table, leave_out).run();
}

}  // namespace veshdlc
