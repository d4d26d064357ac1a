// Mod rows as the loader keeps them: one section's rows of one mod file in a few flat buffers,
// with no allocation per row or per value.
//
// Each field takes 16 bytes: a number in place, a string's bytes or an array's elements (at the
// width its field's type code gives them) in one byte store. Any other value (an object, an array
// a field's code cannot take, elements that do not fit their width) is kept whole, as a field_value
// of its own; such values are rare, and only the longer ways of the merge and the writer meet them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/field_value.hpp"
#include "format/schema_catalogue.hpp"

namespace veshdlc {

struct packed_value {
  enum class kind : std::uint8_t {
    null,
    boolean,
    integer,
    big_unsigned,
    floating,
    text,
    array16,
    array32,
    whole
  };
  kind what = kind::null;
  std::uint32_t length = 0;  // a string's bytes, an array's elements
  union {
    std::int64_t integer = 0;
    std::uint64_t big_unsigned;  // above INT64_MAX
    double floating;
    bool boolean;
    std::uint64_t at;  // text and arrays: where the bytes start in the store; whole: its index
  };
};

class mod_rows {
 public:
  static constexpr std::size_t npos = SIZE_MAX;

  mod_rows() = default;
  // Rows whose values are those of the named fields, in that order. The names outlive the rows.
  explicit mod_rows(const field_names* names) : names_(names), width_(names->size()) {}

  const field_names& names() const { return *names_; }
  bool same_names(const field_names* names) const { return names_ == names; }
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }

  // The mod file the rows come from: its place in the loading order.
  std::uint32_t source = 0;

  // Adds a row whose every field is null, to be filled by the setters; returns its index.
  std::size_t add_row();
  // Sets a field to a value. array_width is the element width (2 or 4) of an array field's type
  // code, 0 for a field of any other code.
  void set(std::size_t row, std::size_t field, field_value&& value, std::size_t array_width);
  void set_text(std::size_t row, std::size_t field, std::string_view text);
  // Takes the elements, which it may leave empty or not.
  void set_array(std::size_t row, std::size_t field, std::vector<field_value>& elements,
                 std::size_t array_width);

  const packed_value& at(std::size_t row, std::size_t field) const { return values_[row * width_ + field]; }
  std::string_view text(const packed_value& v) const { return {bytes_.data() + v.at, v.length}; }
  // An array's elements as little-endian bytes, length times the width of its kind.
  std::string_view elements(const packed_value& v) const {
    return {bytes_.data() + v.at,
            static_cast<std::size_t>(v.length) * (v.what == packed_value::kind::array32 ? 4 : 2)};
  }
  const field_value& whole(const packed_value& v) const { return whole_[v.at]; }

  // The field's value as the document gave it.
  field_value value(std::size_t row, std::size_t field) const;
  // The place of the first field of that name, or npos.
  std::size_t field_index(std::string_view name) const;

  // The row's place among its section's rows in the file: its index, unless rows of the file were
  // left out before it (a run that goes on past a file's problems keeps the sound rows only).
  std::size_t place_in_file(std::size_t row) const { return places_.empty() ? row : places_[row]; }
  // Records the file place of the row last added.
  void set_place_in_file(std::size_t place);

 private:
  packed_value& slot(std::size_t row, std::size_t field) { return values_[row * width_ + field]; }
  void keep_whole(packed_value& v, field_value&& value);

  const field_names* names_ = nullptr;
  std::size_t width_ = 0;
  std::size_t rows_ = 0;
  std::vector<packed_value> values_;
  std::string bytes_;
  std::vector<field_value> whole_;
  std::vector<std::uint32_t> places_;  // empty while every row is in its own place
};

// One mod row: its file's rows of the section, and its place among them.
struct mod_row {
  const mod_rows* rows = nullptr;
  std::uint32_t index = 0;

  const field_names& names() const { return rows->names(); }
  field_value value(std::size_t field) const { return rows->value(index, field); }
  std::uint32_t source() const { return rows->source; }
  std::size_t place_in_file() const { return rows->place_in_file(index); }
};

// The mod rows a section gets, file by file in loading order.
class mod_row_list {
 public:
  void add(mod_rows&& rows) {
    count_ += rows.size();
    files_.push_back(std::move(rows));
  }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Every row, in loading order.
  std::vector<mod_row> all() const {
    std::vector<mod_row> rows;
    rows.reserve(count_);
    for (const mod_rows& file : files_) {
      for (std::size_t i = 0; i < file.size(); ++i) rows.push_back({&file, static_cast<std::uint32_t>(i)});
    }
    return rows;
  }

 private:
  std::deque<mod_rows> files_;  // a deque: rows stay where they are while files are added
  std::size_t count_ = 0;
};

// The mod rows of every section, in loading order, as the mod files gave them.
using mod_row_map = std::unordered_map<std::string, mod_row_list>;

// One section of a validated mod file: its rows in the schema's field order.
struct mod_section {
  std::string name;
  const section_schema* schema = nullptr;  // nullptr for an empty member (not checked)
  mod_rows rows;
};

}  // namespace veshdlc
