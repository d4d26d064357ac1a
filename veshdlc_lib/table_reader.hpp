// Decoding the rows of a table file: the layout values of a row become named fields, with its
// strings and arrays fetched from the file by absolute offset. Used by the reader, and by the
// writer to re-encode rows of a backup without decoding them into memory first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "field_value.hpp"
#include "schema_catalogue.hpp"
#include "table_data.hpp"

namespace veshdlc {

// A problem in one field of one row; the reader adds the file, section and row.
struct field_problem {
  std::string field;
  std::string detail;
};

// Where field keys[key_index] of the schema begins among a row's layout values: a number or a
// string takes one value, an array two (offset and count), a field of any other code none.
std::size_t first_value_index(const section_schema& schema, std::size_t key_index);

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
  field_value decode_field(std::string_view bytes, std::size_t key_index, std::vector<field_value>& raw) const;

  const field_problem& problem() const { return problem_; }

  // An offset or a count must be an integer (true and false count as 1 and 0); an integer above
  // 2^63 gives INT64_MAX, past the end of any file.
  static bool as_integer(const field_value& v, std::int64_t& out);

  std::string_view file() const { return file_; }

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
  // The same for values already read as integers.
  bool check_text_at(std::int64_t offset, const std::string& field);
  bool check_array_at(std::int64_t offset, std::int64_t count, std::size_t width, const std::string& field);
  value_list array_at(const field_value& offset_value, const field_value& count_value, std::size_t width) const;

  std::string_view file_;
  const section_schema& schema_;
  field_problem problem_;
};

// Decodes every row of a section that the reader has checked.
void decode_section(const raw_table& table, const raw_section& section, std::vector<row>& rows);

}  // namespace veshdlc
