// vesh_tables: the one object of a run. It owns the schema catalogue, what the scan of the table
// files found, and every mod row read; its operations are the steps of a run:
//
//   vesh_tables tables(folder, schema_file, con);  // tidy, load the catalogue, scan the table files
//   tables.read_all_veshdlc_jsons();                // read, validate and check every mod file
//   tables.write_table("t_item.tbl");               // back up, read the backup, merge, write
//
// Every path is taken relative to the root folder given to the constructor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "console.hpp"
#include "duplicate_check.hpp"
#include "field_value.hpp"
#include "json_reader.hpp"
#include "paths.hpp"
#include "schema_catalogue.hpp"
#include "table_data.hpp"

namespace veshdlc {


// The eight tables a run writes, in the order it writes them.
inline const std::vector<std::string>& game_table_names() {
  static const std::vector<std::string> names = {"t_costume.tbl", "t_dlc.tbl",  "t_item.tbl",
                                                 "t_recipe.tbl",  "t_shop.tbl", "t_skill.tbl",
                                                 "t_viewer.tbl",  "t_voice.tbl"};
  return names;
}

constexpr std::string_view kSchemaFileName = "veshdlc_schema.json";
constexpr std::string_view kBackupSuffix = ".original";
constexpr std::string_view kModFileSuffix = ".veshdlc.json";

// One section of a validated mod file: its rows in schema order.
struct mod_section {
  std::string name;
  section_schema* schema = nullptr;  // nullptr for an empty member (not checked)
  std::vector<row> rows;
};

// A mod file read and parsed ahead of its turn; read_error is set when it could not be read.
struct prefetched_json {
  std::string name;
  // Not read ahead (a pipe or a device, which may block): it is read when its turn comes.
  bool deferred = false;
  std::optional<std::string> read_error;
  json_parse_result parsed;
};
// Reads the file into bytes, whose memory is reused, and parses it.
prefetched_json prefetch_json(std::string name, std::filesystem::path path, std::string& bytes);

struct data_area;

class vesh_tables {
 public:
  // Removes stale temporary files of this tool from root, loads the catalogue from schema_file and
  // scans every table file below root.
  vesh_tables(std::filesystem::path root, std::filesystem::path schema_file, console& con);

  vesh_tables(const vesh_tables&) = delete;
  vesh_tables& operator=(const vesh_tables&) = delete;

  // The whole run after construction: every mod file, then each of the eight tables present.
  void run();

  // The schema for (name, entry_length), or nullptr; records schema_dict[name] = entry_length.
  section_schema* get_schema(const std::string& name, std::uint32_t entry_length);

  // Reads a table file (relative to root) into rows; nullopt when it is not a table.
  std::optional<table_data> read_table(const std::string& table_name);
  // Merges new_entries into a table just read.
  void update_table_with_veshdlc(table_data& table);
  // Backs up, reads the backup, merges and rewrites one of the game's tables.
  void write_table(const std::string& table_name);
  // The complete file image of a merged table: header, directory, rows and a fresh data area.
  // Every section needs a schema; crc_dict and schema_dict give each section's crc and entry length.
  std::string encode_table(const table_data& table, const std::string& table_name);

  void read_all_veshdlc_jsons();
  void read_veshdlc_json(const std::string& json_name);
  // The parsed file, or nullopt after the decoding messages when raise_on_fail is false.
  std::optional<field_value> read_struct_from_json(const std::string& filename, bool raise_on_fail = true);
  void write_struct_to_json(const field_value& value, const std::string& filename);
  std::vector<mod_section> validate_veshdlc_entries(json_object& json_data, const std::string& json_name);
  void detect_duplicate_entries(const std::vector<mod_section>& json_data, const std::string& json_name);

  // Registries, filled as a run goes on.
  std::unordered_map<std::string, std::uint32_t> schema_dict;
  std::unordered_map<std::string, std::uint32_t> crc_dict;
  std::vector<std::string> missing_schemas;
  // Where the data area of the table being written begins; the area itself is built at the end
  // of the table's image.
  std::uint64_t data2_start_offset = 0;
  std::unordered_map<std::string, std::vector<row>> new_entries;
  duplicate_registry new_entries_sources;

 private:
  void init_schemas();
  void scan_tables();
  std::filesystem::path path_of(const std::string& name) const { return root_ / path_from_utf8(name); }
  // read_table without decoding: every row checked, the bytes kept in `bytes`.
  std::optional<raw_table> read_raw_table(const std::string& table_name, std::string& bytes);
  // update_table_with_veshdlc for a table read by read_raw_table.
  std::vector<merged_section> merge_raw_table(const raw_table& table);
  // The header and directory of an image (section names and row counts); sets data2_start_offset.
  void begin_image(const std::vector<std::pair<std::string_view, std::size_t>>& sections,
                   const std::string& table_name, std::string& image);
  // Checks that the rows, rows_bytes from the start of the file, end where the directory says the
  // data area begins, and makes room for them in the image.
  void start_rows(const std::string& table_name, std::uint64_t rows_bytes, std::string& image);
  // Packs one row's values into the image at row_at and appends its strings and arrays to the
  // data area at the image's end.
  void encode_one(const row& r, const section_schema& schema, const std::string& table_name,
                  const std::string& section, std::size_t index, std::vector<field_value>& values,
                  std::vector<std::size_t>& value_field, data_area& data2, std::size_t row_at);
  // The console, once a deferred table write has finished: its failure, if any, is reported
  // before anything else is said, as if the write had happened at once.
  console& con();
  // Waits for the deferred table write; a failed one ends the run.
  void finish_deferred_write();
  // Replaces the table file with the image; during run(), in the background while the next table
  // is read and encoded.
  void replace_table_file(const std::filesystem::path& path, const std::string& image);
  // Checks that a section's schema can decode or encode rows of the table, and with `merged` that
  // its keys can merge mod rows into them; fatal otherwise.
  void require_usable_schema(const section_schema& schema, const std::string& section,
                             const std::string& file, bool merged);
  // The two decoding messages of a JSON file that does not parse.
  void show_decoding_error(const std::string& file, const json_syntax_error& error);
  // Fatal problems met while reading or writing a table, with where they were met.
  [[noreturn]] void fail_in_table(const std::string& verb, const std::string& file,
                                  const std::string& section, std::size_t row_index,
                                  const std::string& detail);

  std::filesystem::path root_;
  std::filesystem::path schema_file_;
  console& console_;
  schema_catalogue schemas_;
  // Kept from table to table, so that their memory is reused rather than faulted in afresh. Two
  // images: one may still be being written while the next is encoded.
  std::string json_bytes_;
  std::string prefetch_bytes_;  // used by the thread that reads mod files ahead
  // The last mod file's document once its values were taken, left for that thread to free.
  std::optional<field_value> spent_json_;
  std::string table_bytes_;
  std::string images_[2];
  std::size_t next_image_ = 0;
  // During run(), the size of the largest table to be rebuilt: the buffers are made that large
  // at once, rather than grown (and their memory faulted in afresh) table after table.
  std::size_t largest_table_ = 0;

  // During run() a finished image is written by a second thread; nothing else changes a file, and
  // nothing is said on the console, before that write has finished.
  bool defer_writes_ = false;
  // While read_all_veshdlc_jsons loads a file, what was read and parsed for it ahead of time.
  prefetched_json* prefetched_ = nullptr;
  std::future<void> deferred_write_;
};

}  // namespace veshdlc
