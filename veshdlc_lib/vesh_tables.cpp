/*
 * Runs the whole job: the constructor loads the schema catalogue and scans the tables, then run()
 * passes each table that exists, itself or as a backup, to write_table. During run() a finished
 * image is written on another thread while the next table is encoded, with at most one such write
 * pending in deferred_write_. Code that may run while a write is pending reaches the console
 * through con(), which waits for that write first.
 */
#include "vesh_tables.hpp"

#include <algorithm>
#include <system_error>

#include "file_io.hpp"
#include "json_reader.hpp"

namespace veshdlc {

namespace {

// Tables up to this size have their buffers reserved ahead; a larger file gets buffers of its own
// size when its turn comes.
constexpr std::uintmax_t kLargestReservedTable = std::uintmax_t{1} << 31;

}  // namespace

vesh_tables::vesh_tables(std::filesystem::path root, std::filesystem::path schema_file, console& con)
    : root_(std::move(root)), schema_file_(std::move(schema_file)), console_(con) {
  // Temporary files left by a run that was killed before it could rename or remove them.
  remove_stale_temporaries(root_);
  init_schemas();
}

void vesh_tables::init_schemas() {
  std::error_code ec;
  if (std::filesystem::exists(schema_file_, ec)) {
    const std::string name(kSchemaFileName);
    std::string bytes;
    try {
      bytes = read_file(schema_file_);
    } catch (const io_error& e) {
      console_.fail(e.what());
    }
    const json_parse_result parsed = parse_schema_json(bytes);
    if (parsed.error) {
      show_decoding_error(name, *parsed.error);
      console_.abort_run("Press Enter to abort.");
    }
    if (const std::optional<std::string> problem = schemas_.load(*parsed.value)) {
      console_.fail(name + " is not a valid schema catalogue: " + *problem + ".");
    }
  } else {
    console_.show_message("veshdlc_schema.json is missing!  This tool will not be able to read tables.");
    console_.pause_for_enter("Press Enter to continue.");
  }
  scan_tables();
}

// The length is recorded even when the lookup finds nothing, because begin_image takes each
// section's entry length from schema_dict. Callers test the result for null.
section_schema* vesh_tables::get_schema(const std::string& name, std::uint32_t entry_length) {
  schema_dict[name] = entry_length;
  return schemas_.find(name, entry_length);
}

// Reports the first problem found. The test for a missing layout has to precede the size
// comparison, which dereferences it. A key problem counts only for a merged section.
void vesh_tables::require_usable_schema(const section_schema& schema, const std::string& section,
                                        const std::string& file, bool merged) {
  std::string problem;
  if (!schema.problem.empty()) {
    problem = schema.problem;
  } else if (merged && !schema.key_problem.empty()) {
    problem = schema.key_problem;
  } else if (!schema.row_layout) {
    problem = schema.layout_problem;
  } else if (static_cast<std::int64_t>(schema.row_layout->size()) != schema.sch_len) {
    problem = "its layout '" + schema.layout_text + "' takes " + std::to_string(schema.row_layout->size()) +
              " bytes but \"sch_len\" is " + std::to_string(schema.sch_len);
  } else if (schema.sch_len != schema.schema_length) {
    problem = "\"sch_len\" is " + std::to_string(schema.sch_len) + " but \"schema_length\" is " +
              std::to_string(schema.schema_length);
  } else {
    return;
  }
  con().fail("Cannot process " + file + ": the schema of section \"" + section +
                "\" is not usable: " + problem + ".");
}

void vesh_tables::run() {
  read_all_veshdlc_jsons();
  // Each table's file is written and synced while the next table is read and encoded.
  struct deferring {
    // Resetting the flag in a destructor also covers an exception leaving run(). It does not wait
    // for a pending write.
    bool& flag;
    explicit deferring(bool& f) : flag(f) { flag = true; }
    ~deferring() { flag = false; }
  } deferring_writes(defer_writes_);
  std::vector<std::string> present;
  for (const std::string& table : game_table_names()) {
    std::error_code ec;
    std::string backup = table;
    backup += kBackupSuffix;
    const bool has_backup = std::filesystem::exists(path_of(backup), ec);
    if (!has_backup && !std::filesystem::exists(path_of(table), ec)) continue;
    present.push_back(table);
    // A size that cannot be had, or no real table's, reserves nothing ahead.
    const std::uintmax_t size = std::filesystem::file_size(path_of(has_backup ? backup : table), ec);
    // The maximum is complete before the first write_table call, so with tables of 10 MB and 40 MB
    // even the first one asks for buffers fit for 40 MB.
    if (!ec && size < kLargestReservedTable)
      largest_table_ = std::max(largest_table_, static_cast<std::size_t>(size));
  }
  for (const std::string& table : present) write_table(table);
  finish_deferred_write();
}

console& vesh_tables::con() {
  finish_deferred_write();
  return console_;
}

void vesh_tables::finish_deferred_write() {
  if (!deferred_write_.valid()) return;
  // Moving the future out leaves deferred_write_ invalid before get() can throw, so a later call
  // returns at once instead of waiting again.
  std::future<void> pending = std::move(deferred_write_);
  try {
    pending.get();
  } catch (const io_error& e) {
    console_.fail(e.what());
  }
}

void vesh_tables::replace_table_file(const std::filesystem::path& path, const std::string& image) {
  finish_deferred_write();
  if (!defer_writes_) {
    try {
      replace_file(path, image);
    } catch (const io_error& e) {
      console_.fail(e.what());
    }
    return;
  }
  const std::string_view bytes = image;
  // The thread holds a copy of the path but only a view of the image, which must stay unchanged
  // until the write ends. write_table ensures this by alternating two images: the third table
  // reuses the first's buffer only after the second's call here has waited for that write.
  deferred_write_ = std::async(std::launch::async, [path, bytes] { replace_file(path, bytes); });
}

}  // namespace veshdlc
