/*
 * Turns a table file into decoded rows whose fields are named by the schema. The file is read
 * whole, its directory gives the sections, and each row's bytes are unpacked into layout values
 * that the decoder then resolves: numbers are taken as they are, while strings and arrays are
 * followed by absolute offset into the same file. A problem in a field travels back as text, to be
 * reported with its file, section and row. Errors end in the console's fail, and the code after
 * such a call relies on it not returning.
 */
#include <string>
#include <string_view>

#include "byte_order.hpp"
#include "file_io.hpp"
#include "layout.hpp"
#include "paths.hpp"
#include "table_format.hpp"
#include "text_form.hpp"
#include "utf8.hpp"
#include "vesh_tables.hpp"

namespace veshdlc {

namespace {

// The table's name in messages: the file's base name without any ".original".
std::string shown_table_name(const std::string& table_name) {
  std::string base = utf8_from_path(path_from_utf8(table_name).filename());
  const std::string_view suffix = kBackupSuffix;
  // After an erase the search resumes at the same position, so a suffix that moved up into the gap
  // is found too: "t_item.tbl.original.original" is cut twice at position 10 and gives
  // "t_item.tbl".
  for (std::size_t at = base.find(suffix); at != std::string::npos; at = base.find(suffix, at)) {
    base.erase(at, suffix.size());
  }
  return base;
}

// A problem in one field of one row; the reader adds the file, section and row.
struct field_problem {
  std::string field;
  std::string detail;
};

// Decodes rows of one section from the file's bytes, each value checked against the file's size
// before it is read.
class row_decoder {
 public:
  row_decoder(std::string_view file, const section_schema& schema) : file_(file), schema_(schema) {}

  // Fills r from the unpacked layout values; returns false and sets problem_ on a bad value.
  bool decode_row(std::vector<field_value>& raw, row& r) {
    // j walks the schema's keys and i the unpacked values, and they drift apart: a number or text
    // uses one value, an array two (offset, then count), and field_code::other none. For the codes
    // number, array32, text the values used are 0, then 1 and 2, then 3. The codes must be at
    // least as many as the keys, which read_table checks beforehand.
    const field_names& keys = schema_.keys;
    r.names = &schema_.decoded_names;
    r.values.clear();
    r.values.reserve(schema_.decoded_names.size());
    std::size_t i = 0;
    for (std::size_t j = 0; j < keys.size(); ++j) {
      const field_code code = schema_.codes[j];
      if (code == field_code::other) continue;
      const std::size_t needed = code == field_code::number || code == field_code::text ? 1 : 2;
      if (i + needed > raw.size()) {
        return fail(keys[j],
                    "the layout '" + schema_.layout_text + "' holds too few values for the type codes");
      }
      switch (code) {
        case field_code::number:
          // Moves the value out of raw, so raw has to be unpacked afresh before the next row.
          r.values.push_back(std::move(raw[i]));
          break;
        case field_code::text: {
          std::string text;
          if (!read_null_term_str(raw[i], text, keys[j])) return false;
          r.values.emplace_back(std::move(text));
          break;
        }
        case field_code::array32:
        case field_code::array16: {
          value_list elements;
          if (!read_array(raw[i], raw[i + 1], code == field_code::array32 ? 4 : 2, elements, keys[j]))
            return false;
          r.values.emplace_back(std::move(elements));
          break;
        }
        case field_code::other:
          break;
      }
      i += needed;
    }
    return true;
  }

  const field_problem& problem() const { return problem_; }

 private:
  bool fail(const std::string& field, std::string detail) {
    problem_ = {field, std::move(detail)};
    return false;
  }

  // An offset or a count must be an integer (true and false count as 1 and 0).
  static bool as_integer(const field_value& v, std::int64_t& out) {
    if (const auto* i = v.get_if<std::int64_t>()) {
      out = *i;
    } else if (const bool* b = v.get_if<bool>()) {
      out = *b ? 1 : 0;
    } else if (v.is_integer()) {
      out = INT64_MAX;  // above 2^63: past the end of any file
    } else {
      return false;
    }
    return true;
  }

  bool read_null_term_str(const field_value& offset_value, std::string& out, const std::string& field) {
    std::int64_t offset = 0;
    if (!as_integer(offset_value, offset)) {
      return fail(field, "the string offset " + text_form(offset_value) + " is not an integer");
    }
    // The sign is tested before the cast, since a negative offset would otherwise turn into a huge
    // unsigned one. An offset equal to the file size is refused as well, as no byte lies there.
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= file_.size()) {
      return fail(field, "the string offset " + std::to_string(offset) + " lies outside the file (" +
                             std::to_string(file_.size()) + " bytes)");
    }
    const std::size_t start = static_cast<std::size_t>(offset);
    // The terminator is looked for up to the end of the file, not of a section; an offset that
    // lands on a zero byte gives an empty string.
    const std::size_t end = file_.find('\0', start);
    if (end == std::string_view::npos) {
      return fail(field, "the string at offset " + std::to_string(offset) + " has no terminating zero byte");
    }
    const std::string_view text = file_.substr(start, end - start);
    if (!is_valid_utf8(text)) {
      return fail(field, "the string at offset " + std::to_string(offset) + " is not valid UTF-8");
    }
    out.assign(text);
    return true;
  }

  bool read_array(const field_value& offset_value, const field_value& count_value, std::size_t width,
                  value_list& out, const std::string& field) {
    std::int64_t count = 0;
    if (!as_integer(count_value, count)) {
      return fail(field, "the array count " + text_form(count_value) + " is not an integer");
    }
    // An empty array is accepted before its offset is looked at, so a count of 0 may come with any
    // offset; a negative count also gives an empty list.
    if (count <= 0) return true;
    std::int64_t offset = 0;
    if (!as_integer(offset_value, offset)) {
      return fail(field, "the array offset " + text_form(offset_value) + " is not an integer");
    }
    const std::uint64_t size = file_.size();
    // Dividing the room left avoids the overflow that count * width could cause. In a file of 100
    // bytes, offset 90 and width 4 leave 10 / 4 = 2 elements, so a count of 3 is refused. An
    // offset equal to the size passes the second test but leaves room for none.
    if (offset < 0 || static_cast<std::uint64_t>(offset) > size ||
        static_cast<std::uint64_t>(count) > (size - static_cast<std::uint64_t>(offset)) / width) {
      return fail(field, "the array of " + std::to_string(count) + " elements at offset " +
                             std::to_string(offset) + " runs past the end of the file (" +
                             std::to_string(size) + " bytes)");
    }
    const char* p = file_.data() + offset;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t k = 0; k < count; ++k, p += width) {
      out.emplace_back(width == 4 ? decode_fixed32(p) : decode_fixed16(p));
    }
    return true;
  }

  std::string_view file_;
  const section_schema& schema_;
  field_problem problem_;
};

}  // namespace

// Rows are numbered from 0 in the message, and detail must come without a full stop, as one is
// added here.
void vesh_tables::fail_in_table(const std::string& verb, const std::string& file, const std::string& section,
                                std::size_t row_index, const std::string& detail) {
  console_.fail("Cannot " + verb + " " + file + ": section \"" + section + "\", row " +
                std::to_string(row_index) + ": " + detail + ".");
}

// Returns nullopt only for a file that is not a table. A section without a schema is left out of
// the result and listed in missing_schemas, which is cleared first and so describes the latest
// read alone.
std::optional<table_data> vesh_tables::read_table(const std::string& table_name) {
  missing_schemas.clear();
  std::string bytes;
  try {
    bytes = read_file(path_of(table_name));
  } catch (const io_error& e) {
    console_.fail(e.what());
  }
  directory_read directory;
  try {
    directory = read_directory(bytes);
  } catch (const table_format_error& e) {
    console_.fail("Cannot read " + table_name + ": " + e.what() + ".");
  }
  if (directory.status == directory_status::not_a_table) return std::nullopt;
  if (directory.status == directory_status::truncated) {
    console_.fail("Cannot read " + table_name + ": the file ends inside its section directory.");
  }
  // Done for the whole directory before any schema is looked up, so sections without a schema get
  // a crc too; a crc already recorded for a name is kept.
  for (const directory_entry& entry : directory.entries) crc_dict.try_emplace(entry.name, entry.crc);

  const std::string_view file(bytes);
  table_data table;
  std::vector<field_value> raw;
  for (const directory_entry& entry : directory.entries) {
    section_schema* schema = get_schema(entry.name, entry.entry_length);
    if (schema == nullptr) {
      console_.show_message(fill_template("Missing schema: {0}! {1} will not be processed.",
                                          {entry.name, shown_table_name(table_name)}));
      missing_schemas.push_back(entry.name);
      continue;
    }
    require_usable_schema(*schema, entry.name, table_name);

    std::vector<row> rows;
    // A section without rows skips the checks below, yet is still added to the table with an empty
    // row list.
    if (entry.num_entries > 0) {
      if (schema->keys.size() != schema->codes.size()) {
        fail_in_table("read", table_name, entry.name, 0,
                      "the schema has " + std::to_string(schema->keys.size()) + " keys but " +
                          std::to_string(schema->codes.size()) + " type codes");
      }
      // Held in 64 bits so that a row number times the length cannot wrap at 32 bits.
      const std::uint64_t length = entry.entry_length;
      const std::uint64_t room = entry.start_offset <= file.size() ? file.size() - entry.start_offset : 0;
      if (length == 0) {
        // Rows of 0 bytes read nothing, but each one is still held in memory: no more of them than
        // the file has bytes.
        if (entry.start_offset > file.size() || entry.num_entries > file.size()) {
          fail_in_table("read", table_name, entry.name, 0,
                        std::to_string(entry.num_entries) + " rows of 0 bytes at offset " +
                            std::to_string(entry.start_offset) + " do not fit a file of " +
                            std::to_string(file.size()) + " bytes");
        }
      } else if (const std::uint64_t available = room / length; entry.num_entries > available) {
        fail_in_table("read", table_name, entry.name, available,
                      "the row at offset " + std::to_string(entry.start_offset + available * length) + " (" +
                          std::to_string(length) + " bytes) runs past the end of the file (" +
                          std::to_string(file.size()) + " bytes)");
      }
      // Sized only after the checks above, which keep the row count within the file's size in
      // bytes, so a wild count in the directory cannot ask for huge memory.
      rows.resize(entry.num_entries);
      row_decoder decoder(file, *schema);
      for (std::uint32_t r = 0; r < entry.num_entries; ++r) {
        // decode_row reads from the front of raw, so the last row's values must go; clearing keeps
        // the capacity for the next row.
        raw.clear();
        try {
          layout_unpack(*schema->row_layout, file.substr(entry.start_offset + r * length, length), raw);
        } catch (const layout_error& e) {
          fail_in_table("read", table_name, entry.name, r, e.what());
        }
        if (!decoder.decode_row(raw, rows[r])) {
          fail_in_table("read", table_name, entry.name, r,
                        "field \"" + decoder.problem().field + "\": " + decoder.problem().detail);
        }
      }
    }
    // A repeated section name keeps its first place in the order but takes the rows of its last
    // occurrence.
    if (table_section* earlier = table.find(entry.name)) {
      earlier->own_rows = std::move(rows);
    } else {
      table.sections.push_back({entry.name, std::move(rows), {}});
    }
  }
  // The row pointers are taken only now, when own_rows no longer changes: a repeated name replaces
  // own_rows above and would leave earlier pointers dangling. Moving the table afterwards keeps
  // them valid, since a moved vector hands over its elements in place.
  for (table_section& section : table.sections) {
    section.rows.clear();
    section.rows.reserve(section.own_rows.size());
    for (const row& r : section.own_rows) section.rows.push_back(&r);
  }
  return table;
}

}  // namespace veshdlc
