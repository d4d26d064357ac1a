// Reading a table file: its directory, then every row of every section checked against the
// section's schema (offsets, counts, string ends, UTF-8) but kept as the file's bytes. Rows are
// decoded into named fields, with their strings and arrays fetched by absolute offset, only where
// a value is needed (keys for the merge, rows the image builder cannot copy, the decoded view).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/field_value.hpp"
#include "format/schema_catalogue.hpp"
#include "format/table_format.hpp"
#include "parts/decoded_table.hpp"
#include "parts/mod_rows.hpp"
#include "parts/problem.hpp"
#include "parts/raw_table.hpp"

namespace veshdlc {

// A problem in one field of one row; the reader adds the file, section and row.
struct field_problem {
  std::string field;
  std::string detail;
};

class row_decoder {
 public:
  // REQUIRES: schema.keys and schema.codes have the same length.
  row_decoder(std::string_view file, const section_schema& schema) : file_(file), schema_(schema) {}

  // Checks the row's unpacked layout values against the file and, when out is not null, fills
  // *out with the decoded row (the string and array values move out of raw). Returns false and
  // sets problem() on a bad value.
  bool decode_row(std::vector<field_value>& raw, row* out);

  // decode_row without a row, on the row's bytes; raw is scratch space. Reads only the values it
  // checks when the layout knows where each value lies.
  bool check_row(std::string_view bytes, std::vector<field_value>& raw);

  // The decoded value of field keys[key_index] of a row that decode_row has accepted.
  field_value decode_field(const std::vector<field_value>& raw, std::size_t key_index) const;
  // The same from the row's bytes; raw is scratch space.
  field_value decode_field(std::string_view bytes, std::size_t key_index,
                           std::vector<field_value>& raw) const;

  const field_problem& problem() const { return problem_; }

  // An offset or a count must be an integer (true and false count as 1 and 0); an integer above
  // 2^63 gives INT64_MAX, past the end of any file.
  static bool as_integer(const field_value& v, std::int64_t& out);

  std::string_view file() const { return file_; }

  // The checks check_row makes of one string or one array whose offset (and count) are read; the
  // first also gives the string's length.
  bool check_text_at(std::int64_t offset, const std::string& field);
  bool check_text_at(std::int64_t offset, const std::string& field, std::size_t& length);
  bool check_array_at(std::int64_t offset, std::int64_t count, std::size_t width, const std::string& field);

  // The string at an offset that decode_row has accepted.
  std::string_view text_at(std::int64_t offset) const {
    const auto start = static_cast<std::size_t>(offset);
    return file_.substr(start, file_.find('\0', start) - start);
  }

 private:
  bool fail(const std::string& field, std::string detail);
  bool check_text(const field_value& offset_value, const std::string& field);
  bool check_array(const field_value& offset_value, const field_value& count_value, std::size_t width,
                   const std::string& field);
  value_list array_at(const field_value& offset_value, const field_value& count_value,
                      std::size_t width) const;

  std::string_view file_;
  const section_schema& schema_;
  field_problem problem_;
};

// What reading a table file found.
struct table_read {
  bool is_table = false;  // false: the file does not begin with "#TBL", and nothing else is set
  std::vector<directory_entry> entries;  // the directory, as the file has it
  raw_table table;                       // the sections that have a schema, in directory order
  // Sections without a schema, in directory order: the table cannot be rebuilt.
  std::vector<std::string> missing_schemas;
  std::optional<problem> stop;  // a problem that stops the run; the rest is then incomplete
};

// A string or array field of a section's rows, and where its offset (and an array's count) lie
// in a row when they are integers of a little-endian layout; slots of width 0 otherwise.
struct data_field {
  std::size_t key;    // the field's index among the schema's keys
  field_code code;    // text, array32 or array16
  std::size_t value;  // the offset's index among the layout's values; an array's count follows
  integer_slot offset;
  integer_slot count;
};

// The string and array fields of the schema's rows, in field order. REQUIRES: the layout gives
// each of its values a place (places().size() == value_count()).
std::vector<data_field> data_fields_of(const section_schema& schema);
// Whether every offset and count of the fields has a slot.
bool all_in_slots(const std::vector<data_field>& fields);

// What checking the rows of a section found.
struct section_check {
  bool sound = false;       // a schema that reads it, and every row checks out
  bool contiguous = false;  // as raw_section::contiguous says
};

// Reads the table file `bytes`, named table_name in messages. Each section takes the catalogue's
// schema for its name and entry length. A section with rows must have a usable schema; one that
// gets rows from mod files (mod_rows has its name, with rows) too, and its keys must be usable
// when mod_rows has its name at all. table.file views bytes.
// known, when given, tells which sections' rows (by directory entry) are known to check out, as
// check_sections found them: their rows are not checked again.
table_read read_table_bytes(const std::string& table_name, std::string_view bytes,
                            const schema_catalogue& catalogue, const mod_row_map& mod_rows,
                            const std::vector<section_check>* known = nullptr);

// For each directory entry of the table file `bytes`, whether its section has a schema that can
// read it and every row of it checks out: the costly part of read_table_bytes, which does not
// depend on the mod files and can be done ahead of time. Anything else is false, and
// read_table_bytes looks at it again.
std::vector<bool> sound_sections(std::string_view bytes, const schema_catalogue& catalogue);
// The same, with what else the check found.
std::vector<section_check> check_sections(std::string_view bytes, const schema_catalogue& catalogue);

// The table's name in messages: the file's base name without any ".original".
std::string shown_table_name(const std::string& table_name);

// Why a section's schema cannot decode or encode its rows, or with `merged` merge mod rows into
// them; empty when it can.
std::string unusable_schema_reason(const section_schema& schema, bool merged);

// Decodes every row of a section that the reader has checked.
void decode_section(const raw_table& table, const raw_section& section, std::vector<row>& rows);
// Decodes one of them into out; raw is scratch space.
void decode_section_row(const raw_table& table, const raw_section& section, std::uint32_t index,
                        std::vector<field_value>& raw, row& out);

// The decoded view of a table the reader has checked: every row of every section with its fields
// named, as tests and tools look at tables.
table_data decode_table(const raw_table& table);

}  // namespace veshdlc
