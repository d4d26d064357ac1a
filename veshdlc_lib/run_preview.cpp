/*
 * Carries out a whole run in memory: the mod files are read and checked in list order, then each
 * game table is read, merged with the collected mod rows and built as an image, with no step here
 * writing a file. Everything gathered goes into one result, which is returned both when the run
 * reaches its end and when a problem cuts it short. The steps return true to go on, even after
 * skipping a file or table, and false to stop. Mod files must be loaded before the first table,
 * because merging uses their rows.
 */
#include "run_preview.hpp"

#include <system_error>
#include <unordered_map>

#include "file_io.hpp"
#include "game_files.hpp"
#include "image_builder.hpp"
#include "mod_files.hpp"
#include "paths.hpp"
#include "table_merge.hpp"
#include "table_reader.hpp"
#include "text_form.hpp"

namespace veshdlc {

namespace {

class previewer {
 public:
  // Copies the scan's crcs and entry lengths because preview_table changes them; root, catalogue
  // and on_table are held by reference and must outlive this object.
  previewer(const std::filesystem::path& root, const schema_catalogue& catalogue, const table_file_scan& scan,
            const std::function<void(const table_preview&, const run_preview&)>& on_table)
      : root_(root),
        catalogue_(catalogue),
        on_table_(on_table),
        crcs_(scan.crcs),
        entry_lengths_(scan.entry_lengths) {}

  run_preview run() {
    for (const std::string& name : list_mod_files(root_)) {
      if (!load_mod_file(name)) return std::move(result_);
    }
    for (const std::string& table : game_table_names()) {
      if (!preview_table(table)) break;
    }
    // result_ is a member, so it has to be moved out explicitly; a previewer can therefore run
    // only once.
    return std::move(result_);
  }

 private:
  std::filesystem::path path_of(const std::string& name) const { return root_ / path_from_utf8(name); }

  bool stop_with(problem p) {
    result_.stop = std::move(p);
    return false;
  }

  bool load_mod_file(const std::string& name) {
    std::error_code ec;
    // A listed file that is no longer there is skipped without a report.
    if (!std::filesystem::exists(path_of(name), ec)) return true;
    try {
      read_file_into(path_of(name), bytes_);
    } catch (const io_error& e) {
      problem p = fatal(e.what());
      p.file = name;
      return stop_with(std::move(p));
    }
    mod_file_load load = load_mod_text(bytes_, name, catalogue_, entry_lengths_);
    if (load.syntax) {
      problem p = decoding_problem(name, *load.syntax);
      p.line = load.syntax->line;
      return stop_with(std::move(p));
    }
    if (load.validation.stop) return stop_with(std::move(*load.validation.stop));
    std::vector<mod_section>& sections = load.validation.sections;
    // The duplicate check comes before this file's rows join mod_rows, so the rows it finds there
    // come from earlier files.
    for (duplicate_group& group : find_duplicates(sections, name, result_.mod_rows, registry_)) {
      for (duplicate_conflict& c : group.conflicts) result_.conflicts.push_back(std::move(c));
    }
    // The size before the push is this file's index in mod_files: the first file loaded gets 0,
    // and a skipped file takes no number.
    const auto source = static_cast<std::uint32_t>(result_.mod_files.size());
    result_.mod_files.push_back(name);
    for (mod_section& section : sections) {
      section.rows.source = source;
      result_.mod_rows[section.name].add(std::move(section.rows));
    }
    return true;
  }

  bool preview_table(const std::string& table_name) {
    std::string backup_name = table_name;
    backup_name += kBackupSuffix;
    std::error_code ec;
    const bool has_backup = std::filesystem::exists(path_of(backup_name), ec);
    const bool has_table = std::filesystem::exists(path_of(table_name), ec);
    if (!has_backup && !has_table) return true;
    // The entry is added before the read, so a table that then fails still appears in the result
    // with its source named.
    table_preview& t = result_.tables.emplace_back();
    t.table = table_name;
    t.backup_made = !has_backup;
    t.source = has_backup ? backup_name : table_name;
    try {
      read_file_into(path_of(t.source), bytes_);
    } catch (const io_error& e) {
      problem p = fatal(e.what());
      p.file = t.source;
      return stop_with(std::move(p));
    }
    // Read under the backup's name, as the run reads the backup it has just made.
    table_read read = read_table_bytes(backup_name, bytes_, catalogue_, result_.mod_rows);
    if (!read.is_table) {
      t.is_table = false;
      t.messages.push_back(backup_name + " is not a table file (it does not begin with \"#TBL\"), so " +
                           table_name + " is not rebuilt.");
      if (on_table_) on_table_(t, result_);
      return true;
    }
    // The first crc known for a section name stays, while the entry length is replaced by this
    // table's: if the scan gave 40 and this directory says 48, the image is built with 48.
    for (const directory_entry& entry : read.entries) {
      crcs_.try_emplace(entry.name, entry.crc);
      entry_lengths_[entry.name] = entry.entry_length;
    }
    for (const std::string& section : read.missing_schemas) {
      t.messages.push_back(fill_template("Missing schema: {0}! {1} will not be processed.",
                                         {section, shown_table_name(backup_name)}));
    }
    t.missing_schemas = std::move(read.missing_schemas);
    if (read.stop) return stop_with(std::move(*read.stop));
    // Points at a local, so it holds only during the callback and is reset on every way out from
    // here.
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
      sections.push_back({m.raw->name, crcs_[m.raw->name], entry_lengths_[m.raw->name], m.raw->schema, &m});
    }
    if (std::optional<problem> p = build_image(table_name, read.table.file, sections, image_)) {
      t.read = nullptr;
      return stop_with(std::move(*p));
    }
    t.rebuilt = true;
    t.merged = &merged;
    t.image = image_;
    if (on_table_) on_table_(t, result_);
    // The entry stays in the result after this call, but read and merged die with it and image_ is
    // reused for the next table.
    t.read = nullptr;
    t.merged = nullptr;
    t.image = {};
    return true;
  }

  const std::filesystem::path& root_;
  const schema_catalogue& catalogue_;
  const std::function<void(const table_preview&, const run_preview&)>& on_table_;
  std::unordered_map<std::string, std::uint32_t> crcs_;
  std::unordered_map<std::string, std::uint32_t> entry_lengths_;
  duplicate_registry registry_;
  std::string bytes_;
  std::string image_;
  run_preview result_;
};

}  // namespace

run_preview preview_run(const std::filesystem::path& root, const schema_catalogue& catalogue,
                        const table_file_scan& scan,
                        const std::function<void(const table_preview&, const run_preview&)>& on_table) {
  return previewer(root, catalogue, scan, on_table).run();
}

}  // namespace veshdlc
