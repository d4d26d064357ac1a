#include "run/vesh_tables.hpp"

#include <algorithm>
#include <system_error>

#include "base/file_io.hpp"
#include "base/platform.hpp"
#include "format/json_reader.hpp"
#include "format/json_writer.hpp"
#include "format/table_format.hpp"
#include "format/text_form.hpp"
#include "parts/game_folder.hpp"
#include "parts/table_merge.hpp"
#include "parts/table_reader.hpp"

namespace veshdlc {

namespace {

// Tables up to this size have their buffers reserved ahead; a larger file gets buffers of its own
// size when its turn comes.
constexpr std::uintmax_t kLargestReservedTable = std::uintmax_t{1} << 31;

// Mod files read and parsed ahead of the one being checked: at most this many, or this many bytes.
// Their rows are kept for the whole run anyway, so a long lead costs little memory, and it keeps
// the parsing thread from waiting while the duplicate check of a large file goes on.
constexpr std::size_t kModFilesAhead = 64;
constexpr std::size_t kModBytesAhead = std::size_t{64} << 20;

// Points a member at what was read ahead for one step, and back at nothing when the step ends.
template <class T>
class lent {
 public:
  lent(T*& member, T& item) : member_(member) { member_ = &item; }
  ~lent() { member_ = nullptr; }
  lent(const lent&) = delete;
  lent& operator=(const lent&) = delete;

 private:
  T*& member_;
};

}  // namespace

vesh_tables::vesh_tables(std::filesystem::path root, std::filesystem::path schema_file, console& con)
    : root_(std::move(root)),
      schema_file_(std::move(schema_file)),
      dialogue_(std::in_place, con),
      observer_(*dialogue_) {
  // Temporary files left by a run that was killed before it could rename or remove them.
  remove_stale_temporaries(root_);
  init_schemas();
}

vesh_tables::vesh_tables(std::filesystem::path root, const schema_catalogue& catalogue,
                         const table_file_scan& scan, run_observer& observer, run_options options)
    : schema_dict(scan.entry_lengths),
      crc_dict(scan.crcs),
      root_(std::move(root)),
      observer_(observer),
      options_(std::move(options)),
      catalogue_(&catalogue) {}

run_observer& vesh_tables::observer() {
  finish_deferred_write();
  return observer_;
}

void vesh_tables::stop(problem p) {
  p.level = severity::error;
  stopped_ = true;
  observer().problem_met(p);
  if (options_.policy == run_policy::stop_at_first) throw run_stopped();
}

void vesh_tables::warn(problem p) {
  p.level = severity::warning;
  observer().problem_met(p);
}

void vesh_tables::stop_for_file(const std::string& file, const std::string& what, problem_kind kind) {
  stop(make_problem(kind, file, what));
}

void vesh_tables::init_schemas() {
  catalogue_file loaded = load_catalogue_file(schema_file_);
  if (loaded.stop) {
    stop(*loaded.stop);
    throw run_stopped();  // nothing can be done without it
  }
  if (loaded.missing) {
    warn(make_problem(problem_kind::catalogue_missing, std::string(kSchemaFileName),
                      "no schema catalogue here: no section has a schema"));
  }
  schemas_ = std::move(loaded.catalogue);
  scan_tables();
}

void vesh_tables::scan_tables() {
  table_file_scan scan = scan_table_files(root_);
  for (problem& p : scan.warnings) warn(std::move(p));
  if (scan.stop) {
    stop(*scan.stop);
    throw run_stopped();
  }
  crc_dict = std::move(scan.crcs);
  schema_dict = std::move(scan.entry_lengths);
}

const section_schema* vesh_tables::get_schema(const std::string& name, std::uint32_t entry_length) {
  schema_dict[name] = entry_length;
  return schemas_.find(name, entry_length);
}

// ---- mod files ----------------------------------------------------------------------------------

void vesh_tables::read_all_veshdlc_jsons() {
  std::vector<std::string> names = list_mod_files(root_);
  if (options_.leave_out) std::erase_if(names, options_.leave_out);
  observer_.mod_files_listed(names);
  load_mod_files(names);
  observer_.mods_loaded(mod_file_names, new_entries);
}

void vesh_tables::load_mod_files(const std::vector<std::string>& names) {
  // The files are read, parsed and validated in two more threads, each file in one of them, a few
  // ahead of the one whose rows are checked for duplicates here; everything the user sees still
  // happens here, in order. The registries those threads use stay as they are while mod files
  // load; they share a copy of them, which neither changes.
  using reader_type = read_ahead<loaded_mod_file>;
  reader_type reader(
      names.size(),
      [this, &names, entry_lengths = schema_dict, wanted = wanted_problems()](std::size_t i,
                                                                               std::size_t worker) {
        // Only plain files are read ahead. Opening a pipe can wait for ever, and a run that stops
        // at an earlier file must not wait for these threads.
        const std::filesystem::path path = path_of(names[i]);
        std::error_code ec;
        const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
        reader_type::produced p;
        if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found) {
          std::string& bytes = prefetch_bytes_[worker];
          p.item = read_mod_file(names[i], path, bytes, *catalogue_, entry_lengths, wanted);
          p.bytes = bytes.size();
        } else {
          p.item.name = names[i];
          p.item.deferred = true;
        }
        return p;
      },
      kModFilesAhead, kModBytesAhead, kModFileReaders);
  for (const std::string& name : names) {
    loaded_mod_file current = reader.next();
    const lent<loaded_mod_file> lend(prefetched_, current);
    read_veshdlc_json(name);
  }
}

void vesh_tables::read_veshdlc_json(const std::string& json_name) {
  std::error_code ec;
  if (!std::filesystem::exists(path_of(json_name), ec)) return;
  mod_file_load load;
  if (prefetched_ != nullptr && prefetched_->name == json_name && !prefetched_->deferred) {
    if (prefetched_->read_error)
      return stop_for_file(json_name, *prefetched_->read_error, problem_kind::cannot_read);
    load = std::move(prefetched_->load);
  } else {
    try {
      read_file_into(path_of(json_name), json_bytes_);
    } catch (const io_error& e) {
      return stop_for_file(json_name, e.what(), problem_kind::cannot_read);
    }
    load = load_mod_text(json_bytes_, json_name, *catalogue_, schema_dict, wanted_problems());
  }
  if (load.syntax) return stop(decoding_problem(json_name, *load.syntax));
  if (load.validation.stop) {
    if (load.validation.problems.empty())
      load.validation.problems.push_back(std::move(*load.validation.stop));
    for (problem& p : load.validation.problems) stop(std::move(p));
    // Going on: the file's sound rows are loaded, so that what their tables show is found too.
  }
  std::vector<mod_section>& sections = load.validation.sections;
  detect_duplicate_entries(sections, json_name);
  const auto source = static_cast<std::uint32_t>(mod_file_names.size());
  mod_file_names.push_back(json_name);
  for (mod_section& section : sections) {
    section.rows.source = source;
    new_entries[section.name].add(std::move(section.rows));
  }
}

std::optional<field_value> vesh_tables::read_struct_from_json(const std::string& filename,
                                                              bool raise_on_fail) {
  try {
    read_file_into(path_of(filename), json_bytes_);
  } catch (const io_error& e) {
    stop_for_file(filename, e.what(), problem_kind::cannot_read);
    return std::nullopt;
  }
  json_parse_result parsed = parse_mod_json(json_bytes_);
  if (parsed.error) {
    problem p = decoding_problem(filename, *parsed.error);
    if (raise_on_fail) {
      stop(std::move(p));
    } else {
      warn(std::move(p));
    }
    return std::nullopt;
  }
  return std::move(parsed.value);
}

void vesh_tables::write_struct_to_json(const field_value& value, const std::string& filename) {
  try {
    replace_file(path_of(filename), json_text(value));
  } catch (const io_error& e) {
    stop_for_file(filename, e.what(), problem_kind::cannot_write);
  }
}

std::vector<mod_section> vesh_tables::validate_veshdlc_entries(field_value& json_data,
                                                               const std::string& json_name) {
  mod_validation checked = validate_mod_file(json_data, json_name, *catalogue_, schema_dict);
  if (checked.stop) stop(*checked.stop);
  return std::move(checked.sections);
}

void vesh_tables::detect_duplicate_entries(const std::vector<mod_section>& json_data,
                                           const std::string& json_name) {
  for (const duplicate_group& group :
       find_duplicates(json_data, json_name, new_entries, new_entries_sources)) {
    observer().conflicts_met(group);
  }
}

// ---- tables -------------------------------------------------------------------------------------

std::optional<raw_table> vesh_tables::read_table(const std::string& table_name, std::string& bytes) {
  try {
    read_file_into(path_of(table_name), bytes);
  } catch (const io_error& e) {
    stop_for_file(table_name, e.what(), problem_kind::cannot_read);
    return std::nullopt;
  }
  return read_table_bytes_of(table_name, bytes, nullptr);
}

std::optional<raw_table> vesh_tables::read_table_bytes_of(const std::string& table_name,
                                                          std::string_view bytes,
                                                          const std::vector<section_check>* known,
                                                          const std::string* file) {
  missing_schemas.clear();
  const std::string& read_name = file != nullptr ? *file : table_name;
  table_read read = read_table_bytes(table_name, bytes, *catalogue_, new_entries, known);
  if (!read.is_table) return std::nullopt;
  for (const directory_entry& entry : read.entries) {
    crc_dict.try_emplace(entry.name, entry.crc);
    schema_dict[entry.name] = entry.entry_length;
  }
  for (const std::string& section : read.missing_schemas) {
    problem p = make_problem(problem_kind::missing_schemas, read_name,
                             "the catalogue has no schema for this section");
    if (read_name != table_name) p.named = table_name;
    p.section = section;
    warn(std::move(p));
  }
  missing_schemas = std::move(read.missing_schemas);
  entries_ = std::move(read.entries);
  if (read.stop) {
    read.stop->file = read_name;
    if (read_name != table_name) read.stop->named = table_name;
    stop(std::move(*read.stop));
    read_failed_ = true;
    return std::nullopt;
  }
  return std::move(read.table);
}

std::optional<table_data> vesh_tables::read_table(const std::string& table_name) {
  std::string bytes;
  const std::optional<raw_table> raw = read_table(table_name, bytes);
  if (!raw) return std::nullopt;
  return decode_table(*raw);
}

std::vector<merged_section> vesh_tables::update_table_with_veshdlc(const raw_table& table) {
  return merge_table(table, new_entries);
}

void vesh_tables::update_table_with_veshdlc(table_data& table) {
  merge_table(table, new_entries);
}

std::vector<image_section> vesh_tables::image_sections(const std::vector<merged_section>& merged) {
  std::vector<image_section> sections;
  sections.reserve(merged.size());
  for (const merged_section& m : merged) {
    sections.push_back({m.raw->name, crc_dict[m.raw->name], schema_dict[m.raw->name], m.raw->schema, &m});
  }
  return sections;
}

std::string vesh_tables::encode_table(const raw_table& table, const std::vector<merged_section>& merged,
                                      const std::string& table_name, row_copy copy) {
  std::string image;
  if (std::optional<problem> p = build_image(table_name, table.file, image_sections(merged), image, copy))
    stop(*p);
  return image;
}

std::string vesh_tables::encode_table(const table_data& table, const std::string& table_name) {
  // Every row goes the long way, as a row of its own rather than one of a backup.
  std::vector<merged_section> rows(table.sections.size());
  std::vector<image_section> sections;
  sections.reserve(table.sections.size());
  for (std::size_t n = 0; n < table.sections.size(); ++n) {
    const table_section& section = table.sections[n];
    rows[n].merged = true;
    rows[n].decoded = section.rows;
    sections.push_back({section.name, crc_dict[section.name], schema_dict[section.name],
                        get_schema(section.name, schema_dict[section.name]), &rows[n]});
  }
  std::string image;
  if (std::optional<problem> p = build_image(table_name, {}, sections, image)) stop(*p);
  return image;
}

void vesh_tables::write_table(const std::string& table_name) {
  const std::string backup_name = backup_name_of(table_name);
  const std::filesystem::path table_path = path_of(table_name);
  const std::filesystem::path backup_path = path_of(backup_name);
  table_event event;
  event.table = table_name;
  event.source = backup_name;
  observer_.table_begun(table_name);

  std::error_code ec;
  if (!options_.writes) {
    // Nothing is written: a table without its backup is read in its place.
    event.backup_made = !std::filesystem::exists(backup_path, ec);
    if (event.backup_made) event.source = table_name;
  } else {
    // A table or backup that is a link could lead to the table still being written: that write
    // finishes first, as if it had happened at once.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(table_path, ec)) ||
        std::filesystem::is_symlink(std::filesystem::symlink_status(backup_path, ec))) {
      finish_deferred_write();
    }
    if (std::filesystem::exists(table_path, ec) && !std::filesystem::exists(backup_path, ec)) {
      finish_deferred_write();
      try {
        copy_file_safely(table_path, backup_path);
      } catch (const io_error& e) {
        return stop_for_file(backup_name, e.what(), problem_kind::cannot_write);
      }
      event.backup_made = true;
      observer_.backup_taken(table_name, backup_name);
    }
  }
  const std::optional<raw_table> table = read_source(table_name, event);
  event.entries = &entries_;
  event.missing_schemas = &missing_schemas;
  if (!table) {
    if (read_failed_) {
      observer_.table_read(event);  // its directory, when it was read
      return;
    }
    event.is_table = false;
    problem p = make_problem(problem_kind::not_a_table, event.source, "not a table file");
    p.named = backup_name;
    warn(std::move(p));
    observer_.table_read(event);
    return;
  }
  event.read = &*table;
  observer_.table_read(event);
  if (!missing_schemas.empty()) return;
  const std::vector<merged_section> merged = update_table_with_veshdlc(*table);
  event.merged = &merged;
  event.built = !report_refused_rows(table_name, merged) && build_table(table_name, *table, merged);
  if (event.built && !options_.writes) event.image = image_;
  observer_.table_planned(event);
}

std::optional<raw_table> vesh_tables::read_source(const std::string& table_name, const table_event& event) {
  // The backup is read into a buffer kept for a later table, its rows are merged by reference and
  // rebuilt from the backup's bytes: no row of the game is copied into memory on the way. A table
  // read in place of its backup is named as the backup the run reads.
  const std::string backup_name = backup_name_of(table_name);
  read_failed_ = false;
  entries_.clear();
  if (prefetched_table_ != nullptr && prefetched_table_->name == table_name && prefetched_table_->read) {
    return read_table_bytes_of(backup_name, prefetched_table_->bytes->view(), &prefetched_table_->checks,
                               &event.source);
  }
  file_bytes& bytes = table_bytes_[table_turn_ % (kTablesAhead + 1)];
  const std::filesystem::path path = path_of(event.source);
  try {
    bytes.read(path, table_buffer_size(path));
  } catch (const io_error& e) {
    read_failed_ = true;
    stop_for_file(event.source, e.what(), problem_kind::cannot_read);
    return std::nullopt;
  }
  return read_table_bytes_of(backup_name, bytes.view(), nullptr, &event.source);
}

void vesh_tables::name_mod_origin(problem& p, const std::vector<merged_section>& merged) const {
  if (!p.row) return;
  for (const merged_section& m : merged) {
    if (m.raw->name != p.section || !m.merged || *p.row >= m.rows.size()) continue;
    const row_ref& ref = m.rows[*p.row];
    if (ref.mod == nullptr) return;
    p.mod_file = mod_file_names[ref.mod->source];
    p.mod_row = ref.mod_row_of().place_in_file();
    return;
  }
}

bool vesh_tables::report_refused_rows(const std::string& table_name,
                                      const std::vector<merged_section>& merged) {
  if (options_.policy != run_policy::go_on) return false;
  bool refused = false;
  for (const merged_section& m : merged) {
    if (!m.merged || m.raw->schema == nullptr || !m.raw->schema->row_layout) continue;
    for (std::size_t i = 0; i < m.rows.size(); ++i) {
      const row_ref& ref = m.rows[i];
      if (ref.mod == nullptr) continue;
      std::optional<problem> p =
          mod_row_problem(table_name, m.raw->name, i, ref.mod_row_of(), *m.raw->schema);
      if (!p) continue;
      name_mod_origin(*p, merged);
      refused = true;
      stop(std::move(*p));
    }
  }
  return refused;
}

bool vesh_tables::build_table(const std::string& table_name, const raw_table& table,
                              const std::vector<merged_section>& merged) {
  if (!options_.writes) {
    // One buffer for every table's image, as large as the largest backup and what mod rows
    // usually add, rather than one grown afresh whenever a table is larger than the ones before.
    reserve_large_buffer(image_, largest_table_ + largest_table_ / 8);
    std::optional<problem> p = build_image(table_name, table.file, image_sections(merged), image_);
    if (!p) return true;
    name_mod_origin(*p, merged);
    stop(std::move(*p));
    return false;
  }
  // The file is written as the image is built; a problem found on the way drops it again, as
  // if nothing had been written.
  output_.begin(path_of(table_name));
  wrote_a_table_ = true;
  if (std::optional<problem> p = build_image(table_name, table.file, image_sections(merged), output_)) {
    try {
      output_.abandon();
    } catch (const io_error& e) {
      problem failed = make_problem(problem_kind::cannot_write, table_name, e.what());
      failed.level = severity::error;
      stopped_ = true;
      observer_.problem_met(failed);
      throw run_stopped();
    }
    name_mod_origin(*p, merged);
    stop(std::move(*p));
    return false;
  }
  output_.commit();
  pending_write_ = table_name;
  if (!defer_writes_) finish_deferred_write();
  return true;
}

std::size_t vesh_tables::table_buffer_size(const std::filesystem::path& file) const {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec || size >= SIZE_MAX / 2) return 0;
  return std::max(static_cast<std::size_t>(size), largest_table_);
}

prefetched_table vesh_tables::prefetch_table(const std::string& table_name, file_bytes& bytes) const {
  prefetched_table table;
  table.name = table_name;
  // A backup that is a plain file is what its table's turn would read: the run replaces files by
  // renaming new ones over them, never by changing one. A link could lead to a table the run
  // rewrites first, and a backup that is not there yet is made at the table's turn; a run
  // without writes reads the table in its place.
  std::error_code ec;
  std::filesystem::path source = path_of(backup_name_of(table_name));
  std::filesystem::file_status status = std::filesystem::symlink_status(source, ec);
  if (!options_.writes && status.type() == std::filesystem::file_type::not_found) {
    source = path_of(table_name);
    status = std::filesystem::symlink_status(source, ec);
  }
  if (ec || status.type() != std::filesystem::file_type::regular) return table;
  try {
    bytes.read(source, table_buffer_size(source));
  } catch (const io_error&) {
    return table;  // read again at its turn, which reports the problem
  }
  table.read = true;
  table.bytes = &bytes;
  table.checks = check_sections(bytes.view(), *catalogue_);
  return table;
}

void vesh_tables::run() {
  try {
    run_steps();
  } catch (const run_stopped&) {
    // Said already; the run ends here.
  }
}

void vesh_tables::run_steps() {
  std::vector<std::string> present;
  for (const std::string& table : game_table_names()) {
    std::error_code ec;
    const std::string backup = backup_name_of(table);
    const bool has_backup = std::filesystem::exists(path_of(backup), ec);
    if (!has_backup && !std::filesystem::exists(path_of(table), ec)) continue;
    present.push_back(table);
    // A size that cannot be had, or no real table's, reserves nothing ahead.
    const std::uintmax_t size = std::filesystem::file_size(path_of(has_backup ? backup : table), ec);
    if (!ec && size < kLargestReservedTable)
      largest_table_ = std::max(largest_table_, static_cast<std::size_t>(size));
  }
  // Mod rows and the duplicate check take up to three times the bytes of the mod files' text; the
  // tables' buffers and the image's pieces about four times the largest table.
  std::vector<std::string> mod_files = list_mod_files(root_);
  if (options_.leave_out) std::erase_if(mod_files, options_.leave_out);
  std::uintmax_t expected = 4 * static_cast<std::uintmax_t>(largest_table_);
  for (const std::string& name : mod_files) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path_of(name), ec);
    if (!ec) expected += 3 * size;
  }
  prepare_heap(static_cast<std::size_t>(std::min<std::uintmax_t>(expected, SIZE_MAX)));

  // The backups that are there are read and their rows checked in a second thread, up to two
  // tables ahead of the one being rebuilt, from the time the mod files load.
  using reader_type = read_ahead<prefetched_table>;
  reader_type backups(
      present.size(),
      [this, &present](std::size_t i, std::size_t) {
        reader_type::produced p;
        p.item = prefetch_table(present[i], table_bytes_[i % (kTablesAhead + 1)]);
        return p;
      },
      kTablesAhead, SIZE_MAX);

  observer_.mod_files_listed(mod_files);
  load_mod_files(mod_files);
  observer_.mods_loaded(mod_file_names, new_entries);
  // Which file claimed which key matters only while mod files load; its memory serves the tables.
  new_entries_sources = duplicate_registry();
  // Each table's file is written and synced while the next table is read and built.
  struct deferring {
    bool& flag;
    explicit deferring(bool& f) : flag(f) { flag = true; }
    ~deferring() { flag = false; }
  } deferring_writes(defer_writes_);
  for (table_turn_ = 0; table_turn_ < present.size(); ++table_turn_) {
    prefetched_table ahead = backups.next();
    const lent<prefetched_table> lend(prefetched_table_, ahead);
    write_table(present[table_turn_]);
  }
  finish_deferred_write();
  // The renames themselves reach the disk before the run ends.
  if (wrote_a_table_) {
    try {
      sync_folder(root_);
    } catch (const io_error& e) {
      stop_for_file(".", e.what(), problem_kind::cannot_write);
    }
  }
}

void vesh_tables::finish_deferred_write() {
  try {
    output_.wait();
  } catch (const io_error& e) {
    // Said before anything else, as if the write had failed at once.
    problem p = make_problem(problem_kind::cannot_write, pending_write_, e.what());
    p.level = severity::error;
    pending_write_.clear();
    stopped_ = true;
    observer_.problem_met(p);
    throw run_stopped();
  }
  if (pending_write_.empty()) return;
  const std::string written = std::move(pending_write_);
  pending_write_.clear();
  observer_.table_written(written);
}

}  // namespace veshdlc
