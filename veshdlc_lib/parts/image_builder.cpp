#include "parts/image_builder.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byte_order.hpp"
#include "format/layout.hpp"
#include "format/table_format.hpp"
#include "format/text_form.hpp"
#include "parts/row_key.hpp"
#include "parts/table_reader.hpp"

namespace veshdlc {

namespace {

// The size of the pieces an image is given out in (a row or a string may make one larger).
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

// The data area as it is built: `bytes` is its last piece, which lies at file offset
// `piece_offset`; the area starts at `area_offset`, from which alignment counts.
struct data_area {
  std::string& bytes;
  std::uint64_t piece_offset;
  std::uint64_t area_offset;

  std::uint64_t next_offset() const { return piece_offset + bytes.size(); }
  std::uint64_t size() const { return next_offset() - area_offset; }
  void align(std::size_t width) {
    bytes.append(static_cast<std::size_t>((width - size() % width) % width), '\0');
  }
};

// Appends an array's elements to the data area, each checked against the element width.
// Returns the index of the first element that does not fit, or npos.
std::size_t append_elements(std::string& area, const value_list& elements, std::size_t width) {
  const std::uint64_t limit = layout_code_range(unsigned_code(width)).max;
  for (std::size_t k = 0; k < elements.size(); ++k) {
    std::uint64_t v = 0;
    if (const auto* i = elements[k].get_if<std::int64_t>()) {
      if (*i < 0) return k;
      v = static_cast<std::uint64_t>(*i);
    } else if (const bool* b = elements[k].get_if<bool>()) {
      v = *b ? 1 : 0;
    } else {
      return k;
    }
    if (v > limit) return k;
    if (width == 4) {
      append_fixed32(area, static_cast<std::uint32_t>(v));
    } else {
      append_fixed16(area, static_cast<std::uint16_t>(v));
    }
  }
  return std::string::npos;
}

// Why a row could not be encoded.
struct encode_problem {
  std::string field;
  std::string detail;
  std::optional<std::string> non_array_code;  // an array met this type code
  std::string value;                          // an element that does not fit, and what would
  std::string fits;
};

// Turns a row into the values its layout packs, in the row's field order: a string becomes the
// absolute offset of its copy in the data area, an array its aligned offset and its count, any
// other value stays as it is. value_field[k] tells which field values[k] came from.
bool encode_row(const row& r, const section_schema& schema, data_area& data2,
                std::vector<field_value>& values, std::vector<std::size_t>& value_field,
                encode_problem& problem) {
  values.clear();
  value_field.clear();
  for (std::size_t f = 0; f < r.values.size(); ++f) {
    const field_value& value = r.values[f];
    const std::string& field = (*r.names)[f];
    if (const auto* text = value.get_if<std::string>()) {
      values.emplace_back(data2.next_offset());
      value_field.push_back(f);
      data2.bytes += *text;
      data2.bytes += '\0';
    } else if (const auto* elements = value.get_if<value_list>()) {
      // The field's type code, found by the field's place among the schema's keys.
      std::size_t key_index = f;
      if (r.names != &schema.keys) {
        key_index = 0;
        while (key_index < schema.keys.size() && schema.keys[key_index] != field) ++key_index;
      }
      if (key_index >= schema.codes.size()) {
        problem = {field, "the schema has no type code for this field", std::nullopt, "", ""};
        return false;
      }
      const field_code code = schema.codes[key_index];
      if (!is_array(code)) {
        problem = {field, "", schema.code_texts[key_index], "", ""};
        return false;
      }
      const std::size_t width = element_width(code);
      data2.align(width);
      values.emplace_back(data2.next_offset());
      values.emplace_back(elements->size());
      value_field.push_back(f);
      value_field.push_back(f);
      const std::size_t bad = append_elements(data2.bytes, *elements, width);
      if (bad != std::string::npos) {
        const std::string element = text_form((*elements)[bad]);
        problem = {field,
                   "element " + std::to_string(bad) + " (" + element + ") does not fit an unsigned " +
                       std::to_string(width * 8) + "-bit integer",
                   std::nullopt, element,
                   "integers from 0 to " + std::to_string(layout_code_range(unsigned_code(width)).max)};
        return false;
      }
    } else {
      values.push_back(value);
      value_field.push_back(f);
    }
  }
  return true;
}

// Encodes a mod row straight from its packed values: what encode_row and packing give for the
// row they make. Returns false, with the data area as it was, where the row must take that way
// (a value kept whole, fields that are not the schema's own, a problem to name).
bool encode_packed(const mod_row& r, const section_schema& schema, data_area& data2,
                   std::vector<field_value>& values, char* row_out) {
  const mod_rows& rows = *r.rows;
  if (!rows.same_names(&schema.keys)) return false;
  const std::size_t data2_before = data2.bytes.size();
  auto undo = [&] {
    data2.bytes.resize(data2_before);
    return false;
  };
  values.clear();
  for (std::size_t f = 0; f < schema.keys.size(); ++f) {
    const packed_value& v = rows.at(r.index, f);
    switch (v.what) {
      case packed_value::kind::null:
      case packed_value::kind::boolean:
      case packed_value::kind::integer:
      case packed_value::kind::big_unsigned:
      case packed_value::kind::floating:
        values.push_back(rows.value(r.index, f));  // a number in place: nothing to allocate
        break;
      case packed_value::kind::text:
        values.emplace_back(data2.next_offset());
        data2.bytes += rows.text(v);
        data2.bytes += '\0';
        break;
      case packed_value::kind::array16:
      case packed_value::kind::array32: {
        const bool wide = v.what == packed_value::kind::array32;
        if (f >= schema.codes.size() ||
            schema.codes[f] != (wide ? field_code::array32 : field_code::array16)) {
          return undo();
        }
        data2.align(wide ? 4 : 2);
        values.emplace_back(data2.next_offset());
        values.emplace_back(v.length);
        data2.bytes += rows.elements(v);
        break;
      }
      case packed_value::kind::whole:
        return undo();
    }
  }
  try {
    layout_pack_at(*schema.row_layout, values, row_out);
  } catch (const layout_error&) {
    return undo();
  }
  return true;
}

// Appends the string of a checked row at offset, with the zero byte that ends it in the file.
void append_text_at(const row_decoder& decoder, std::int64_t offset, data_area& data2) {
  const std::string_view text = decoder.text_at(offset);
  data2.bytes.append(text.data(), text.size() + 1);
}

// Re-encodes a checked row of a backup straight from the file's bytes: the values are those that
// decoding the row and encoding the decoded row give, without building the row. Returns false when
// the row has to take that longer way (a layout that cannot pack the values, whose message the
// longer way gives).
bool encode_raw_row(const row_decoder& decoder, const section_schema& schema, std::string_view bytes,
                    data_area& data2, std::vector<field_value>& raw, std::vector<field_value>& values,
                    char* row_out) {
  raw.clear();
  layout_unpack(*schema.row_layout, bytes, raw);
  values.clear();
  const std::size_t data2_before = data2.bytes.size();
  for (const field_place& p : schema.plan) {
    const std::size_t i = p.value;
    switch (p.code) {
      case field_code::other:
        continue;
      case field_code::number:
        values.push_back(std::move(raw[i]));
        continue;
      case field_code::text: {
        std::int64_t offset = 0;
        row_decoder::as_integer(raw[i], offset);
        values.emplace_back(data2.next_offset());
        append_text_at(decoder, offset, data2);
        continue;
      }
      case field_code::array32:
      case field_code::array16: {
        const std::size_t width = element_width(p.code);
        std::int64_t offset = 0;
        std::int64_t count = 0;
        row_decoder::as_integer(raw[i + 1], count);
        if (count < 0) count = 0;
        data2.align(width);
        values.emplace_back(data2.next_offset());
        values.emplace_back(count);
        if (count > 0) {
          // Elements are little-endian in the file and in the image: the bytes stay as they are.
          row_decoder::as_integer(raw[i], offset);
          data2.bytes.append(decoder.file().substr(static_cast<std::size_t>(offset),
                                                   static_cast<std::size_t>(count) * width));
        }
        continue;
      }
    }
  }
  try {
    layout_pack_at(*schema.row_layout, values, row_out);
  } catch (const layout_error&) {
    data2.bytes.resize(data2_before);
    return false;
  }
  return true;
}

// The values of a backup's row that re-encoding changes: each string's offset and each array's
// offset and count. Every other value comes back as it was (when layout_round_trips says so), so
// such a row is re-encoded by copying its bytes and packing these values anew.
struct copy_plan {
  bool usable = false;
  std::vector<data_field> fields;
};

copy_plan plan_copy(const section_schema& schema) {
  copy_plan plan;
  const layout& l = *schema.row_layout;
  if (l.places().size() != l.value_count()) return plan;
  // Fields that do not fill the layout exactly cannot be packed: the longer way says so.
  plan.usable = schema.plan_values == l.value_count();
  plan.fields = data_fields_of(schema);
  return plan;
}

// Re-encodes a checked row of a backup whose bytes were copied to row_out, by packing its offsets
// and counts anew. Returns false, with the data area as it was, when the row needs a longer way
// (row_out then holds unspecified bytes).
bool patch_copied_row(const row_decoder& decoder, const section_schema& schema, const copy_plan& plan,
                      std::string_view bytes, data_area& data2, char* row_out) {
  const layout& l = *schema.row_layout;
  if (!layout_round_trips(l, bytes)) return false;
  const std::size_t data2_before = data2.bytes.size();
  auto undo = [&] {
    data2.bytes.resize(data2_before);
    return false;
  };
  // An integer of the row, read directly where the plan knows its place.
  auto read = [&](const integer_slot& slot, std::size_t index) {
    std::int64_t v = 0;
    if (slot.width != 0) return read_slot(bytes.data(), slot);
    if (!layout_unpack_integer_at(l, bytes, index, v))
      row_decoder::as_integer(layout_unpack_value(l, bytes, index), v);
    return v;
  };
  auto write = [&](const integer_slot& slot, std::size_t index, std::uint64_t v) {
    return slot.width != 0 ? write_slot(row_out, slot, v) : layout_pack_integer_at(l, index, v, row_out);
  };
  for (const data_field& f : plan.fields) {
    const std::int64_t offset = read(f.offset, f.value);
    if (f.code == field_code::text) {
      if (!write(f.offset, f.value, data2.next_offset())) return undo();
      append_text_at(decoder, offset, data2);
      continue;
    }
    const std::size_t width = element_width(f.code);
    std::int64_t count = read(f.count, f.value + 1);
    if (count < 0) count = 0;
    data2.align(width);
    if (!write(f.offset, f.value, data2.next_offset()) ||
        !write(f.count, f.value + 1, static_cast<std::uint64_t>(count))) {
      return undo();
    }
    if (count > 0) {
      // Elements are little-endian in the file and in the image: the bytes stay as they are.
      data2.bytes.append(
          decoder.file().substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(count) * width));
    }
  }
  return true;
}

// Writes the strings and arrays of a contiguous section's backup rows (raw_section::contiguous) by
// copying the file's bytes in runs. While each array falls where encoding would align it, the
// data of a run of rows is one copy and each row only has its offsets moved by the same amount;
// where an array needs other padding, the copy ends before it and a new one starts after the new
// padding. What comes out is what patch_copied_row gives row by row.
class contiguous_copy {
 public:
  contiguous_copy(const raw_section& section, const copy_plan& plan, std::string_view file, data_area& data2)
      : section_(section), plan_(plan), file_(file), data2_(data2) {}

  // Whether the plan reads every offset and count at a fixed place.
  static bool usable(const raw_section& section, const copy_plan& plan) {
    return section.contiguous && plan.usable && !plan.fields.empty() && all_in_slots(plan.fields);
  }

  // Writes rows [first, first + count) of the section, whose bytes were copied to rows_out, as
  // far as each one can be: a row that needs a longer way (bytes that do not come back from
  // unpacking and packing, an offset its code cannot hold) is left, with every row after it.
  // Calls row_done after each row written; returns how many were.
  template <class RowDone>
  std::size_t copy(const layout& l, std::uint32_t first, std::size_t count, char* rows_out,
                   RowDone row_done) {
    const std::size_t row_size = l.size();
    std::size_t done = 0;
    for (; done < count; ++done) {
      const std::uint32_t index = first + static_cast<std::uint32_t>(done);
      const std::string_view bytes = section_.row_bytes(index);
      if (open_ && first_offset(index) - from_ >= kFlushBytes) flush(end_of_row(index - 1));
      const state before = state_now();
      if (!layout_round_trips(l, bytes) || !move_offsets(index, bytes.data(), rows_out + done * row_size)) {
        restore(before);
        break;
      }
      row_done();
    }
    if (open_) flush(end_of_row(first + static_cast<std::uint32_t>(done) - 1));
    return done;
  }

 private:
  // A copy is put out once it holds this many bytes, at the start of the next row.
  static constexpr std::uint64_t kFlushBytes = std::uint64_t{1} << 16;

  struct state {
    std::size_t data_size;
    bool open;
    std::uint64_t from;
    std::int64_t delta;
  };
  state state_now() const { return {data2_.bytes.size(), open_, from_, delta_}; }
  void restore(const state& s) {
    data2_.bytes.resize(s.data_size);
    open_ = s.open;
    from_ = s.from;
    delta_ = s.delta;
  }

  // Packs the offsets of the backup's row `index` where its strings and arrays go; false when a
  // code cannot hold one.
  bool move_offsets(std::uint32_t index, const char* row, char* row_out) {
    for (std::size_t k = 0; k < plan_.fields.size(); ++k) {
      const data_field& f = plan_.fields[k];
      const auto offset = static_cast<std::uint64_t>(read_slot(row, f.offset));
      if (f.code == field_code::text) {
        if (!open_) start(offset, 0);
      } else {
        const std::size_t width = element_width(f.code);
        if (!open_) {
          start(offset, width);
        } else if (((offset + static_cast<std::uint64_t>(delta_) - data2_.area_offset) & (width - 1)) != 0) {
          // (Element widths are 2 and 4.)
          flush(end_before(previous_item(index, row, k), offset, width));
          start(offset, width);
        }
        // A contiguous section's counts are not negative: they stay as they are.
      }
      if (!write_slot(row_out, f.offset, offset + static_cast<std::uint64_t>(delta_))) return false;
    }
    return true;
  }

  // Starts a copy at the file's offset, after the padding an array of `width` needs.
  void start(std::uint64_t offset, std::size_t width) {
    if (width != 0) data2_.align(width);
    open_ = true;
    from_ = offset;
    delta_ = static_cast<std::int64_t>(data2_.next_offset() - offset);
  }
  void flush(std::uint64_t end) {
    data2_.bytes.append(file_.data() + from_, static_cast<std::size_t>(end - from_));
    open_ = false;
  }

  // The string or array before item k of a row, in the row or at the end of the row before.
  struct item {
    bool text;
    std::uint64_t offset;
    std::uint64_t end;  // an array's
  };
  item item_of(const char* row, std::size_t k) const {
    const data_field& f = plan_.fields[k];
    const auto offset = static_cast<std::uint64_t>(read_slot(row, f.offset));
    if (f.code == field_code::text) return {true, offset, 0};
    const auto count = static_cast<std::uint64_t>(read_slot(row, f.count));
    return {false, offset, offset + count * element_width(f.code)};
  }
  // REQUIRES: a copy is open, so that for k == 0 the row before is one being copied.
  item previous_item(std::uint32_t index, const char* row, std::size_t k) const {
    if (k > 0) return item_of(row, k - 1);
    return item_of(section_.row_bytes(index - 1).data(), plan_.fields.size() - 1);
  }

  // Where an item ends that the next one, at next_offset (an array of `width`, or a string when
  // width is 0), follows: a string ends after its zero byte, the first one within the padding.
  std::uint64_t end_before(const item& it, std::uint64_t next_offset, std::size_t width) const {
    if (!it.text) return it.end;
    if (width == 0) return next_offset;
    std::uint64_t k = std::max(it.offset, next_offset >= width ? next_offset - width : 0);
    while (file_[static_cast<std::size_t>(k)] != '\0') ++k;
    return k + 1;
  }
  // Where the last string or array of the backup's row `index` ends.
  std::uint64_t end_of_row(std::uint32_t index) const {
    const item last = item_of(section_.row_bytes(index).data(), plan_.fields.size() - 1);
    if (index + 1 < section_.count) {
      const data_field& f = plan_.fields.front();
      return end_before(last, first_offset(index + 1),
                        f.code == field_code::text ? 0 : element_width(f.code));
    }
    if (!last.text) return last.end;
    const auto start = static_cast<std::size_t>(last.offset);
    return file_.find('\0', start) + 1;
  }
  std::uint64_t first_offset(std::uint32_t index) const {
    return static_cast<std::uint64_t>(
        read_slot(section_.row_bytes(index).data(), plan_.fields.front().offset));
  }

  const raw_section& section_;
  const copy_plan& plan_;
  std::string_view file_;
  data_area& data2_;
  bool open_ = false;
  std::uint64_t from_ = 0;  // where the copy begun starts in the file
  std::int64_t delta_ = 0;  // from a file offset in it to where it goes in the image
};

problem write_problem(const std::string& table_name, std::string detail) {
  return make_problem(problem_kind::image, table_name, std::move(detail));
}

// Packs one row's values at row_out and appends its strings and arrays to the data area.
std::optional<problem> encode_one(const row& r, const section_schema& schema, const std::string& table_name,
                                  const std::string& section, std::size_t index,
                                  std::vector<field_value>& values, std::vector<std::size_t>& value_field,
                                  data_area& data2, char* row_out) {
  encode_problem trouble;
  if (!encode_row(r, schema, data2, values, value_field, trouble)) {
    if (trouble.non_array_code) {
      problem p;
      p.kind = problem_kind::not_an_array;
      p.file = table_name;
      p.section = section;
      p.row = index;
      p.field = trouble.field;
      p.detail = "the type code \"" + *trouble.non_array_code + "\" is not an array's";
      p.cause = *trouble.non_array_code;
      return p;
    }
    problem p = write_problem(table_name, trouble.detail);
    p.kind = problem_kind::refused_value;
    p.section = section;
    p.row = index;
    if (schema.has_primary_key) p.key = text_form(row_key(r, schema));
    p.field = trouble.field;
    p.detail = trouble.detail;
    p.value = trouble.value;
    p.fits = trouble.fits;
    return p;
  }
  try {
    layout_pack_at(*schema.row_layout, values, row_out);
  } catch (const layout_error& e) {
    std::string field;
    const std::size_t v = e.value_index();
    if (v < value_field.size()) field = (*r.names)[value_field[v]];
    problem p = write_problem(table_name, e.what());
    p.kind = problem_kind::refused_value;
    p.section = section;
    p.row = index;
    if (schema.has_primary_key) p.key = text_form(row_key(r, schema));
    p.field = std::move(field);
    p.detail = e.what();
    if (v < values.size()) {
      p.value = text_form(values[v]);
      p.fits = layout_value_holds(*schema.row_layout, v);
      p.refused = values[v];
      p.refused_code = layout_value_codes(*schema.row_layout).at(v);
    }
    return p;
  }
  return std::nullopt;
}

// Appends the header and directory to head. Rows lie one after another from the end of the
// directory, and the data area follows the last row: offset, which starts at the end of the
// directory, ends where the data area starts.
std::optional<problem> append_head(const std::string& table_name, const std::vector<image_section>& sections,
                                   std::string& head, std::uint64_t& offset) {
  head += kTableMagic;
  append_fixed32(head, static_cast<std::uint32_t>(sections.size()));
  for (const image_section& s : sections) {
    const std::size_t rows = s.rows->row_count();
    directory_entry entry;
    entry.name = s.name;
    entry.crc = s.crc;
    entry.start_offset = static_cast<std::uint32_t>(offset);
    entry.entry_length = s.entry_length;
    entry.num_entries = static_cast<std::uint32_t>(rows);
    if (offset > 0xFFFFFFFFULL || rows > 0xFFFFFFFFULL) {
      problem p =
          write_problem(table_name, "section \"" + s.name +
                                        "\" would lie beyond the 4 GB that a table's offsets can reach");
      p.section = s.name;
      return p;
    }
    try {
      append_directory_entry(head, entry);
    } catch (const table_format_error& e) {
      return write_problem(table_name, e.what());
    }
    offset += static_cast<std::uint64_t>(entry.entry_length) * rows;
  }
  return std::nullopt;
}

// Row sizes are those of the layouts, and the directory gave each section entry_length bytes a row:
// the rows, which start at head_size, must end at data2_start_offset.
std::optional<problem> check_row_sizes(const std::string& table_name,
                                       const std::vector<image_section>& sections, std::uint64_t head_size,
                                       std::uint64_t data2_start_offset) {
  std::uint64_t rows_bytes = head_size;
  for (const image_section& s : sections) {
    const std::size_t count = s.rows->row_count();
    if (count == 0) continue;  // nothing is packed with its schema
    if (s.schema == nullptr || !s.schema->row_layout) {
      problem p = write_problem(table_name, "section \"" + s.name + "\" has no usable schema");
      p.section = s.name;
      return p;
    }
    rows_bytes += static_cast<std::uint64_t>(s.schema->row_layout->size()) * count;
  }
  if (rows_bytes != data2_start_offset) {
    return write_problem(table_name, "the rows take " + std::to_string(rows_bytes) +
                                         " bytes, but the directory gives them " +
                                         std::to_string(data2_start_offset));
  }
  return std::nullopt;
}

// The data area is about as large as the backup's, less its rows.
std::uint64_t data_area_estimate(std::string_view backup, const std::vector<image_section>& sections) {
  std::uint64_t data2_estimate = backup.size();
  for (const image_section& s : sections) {
    if (s.rows->raw != nullptr)
      data2_estimate -= std::min<std::uint64_t>(data2_estimate, s.rows->raw->rows.size());
  }
  return data2_estimate;
}

// One section with rows, as its rows are packed.
struct section_rows {
  const image_section& s;
  const merged_section& m;
  std::size_t count;
  const section_schema& schema;
  std::size_t row_size;
  const raw_section* section;  // the backup's rows, if any
  // A row of the backup goes the short way when its schema is the one it was read with and no
  // two keys share a name (an array field's type code is looked up by name).
  bool short_way;
  copy_plan plan;
  // Rows copied as they are, in runs: the backup's rows then have the layout's size.
  bool copy_rows;
  // Their strings and arrays copied in runs too (contiguous_copy).
  bool copy_data;
};

// The rows and the data area of an image, once its header and directory are out. Both go out in
// pieces as they fill: the data area's place in the file, after the rows, is known from the start.
class image_writer {
 public:
  image_writer(const std::string& table_name, std::string_view backup, image_sink& out, row_copy copy,
               std::string&& head, std::uint64_t data2_start_offset, std::uint64_t data2_estimate)
      : table_name_(table_name),
        backup_(backup),
        out_(out),
        copy_(copy),
        data2_start_offset_(data2_start_offset),
        rows_offset_(head.size()),
        data2_estimate_(data2_estimate),
        data2_{data_piece_, data2_start_offset, data2_start_offset} {
    out_.put(0, std::move(head));
    rows_piece_ = out_.buffer();
    new_data_piece();
  }
  image_writer(const image_writer&) = delete;
  image_writer& operator=(const image_writer&) = delete;

  // Packs the rows of a section, with the strings and arrays they point at.
  std::optional<problem> write_section(const image_section& s) {
    const merged_section& m = *s.rows;
    const std::size_t count = m.row_count();
    if (count == 0) return std::nullopt;
    const section_schema& schema = *s.schema;
    const std::size_t row_size = schema.row_layout->size();
    const raw_section* section = m.raw;
    const bool short_way = copy_ == row_copy::where_exact && section != nullptr &&
                           section->schema == &schema && !schema.repeated_keys;
    copy_plan plan = short_way ? plan_copy(schema) : copy_plan();
    const bool copy_rows = short_way && plan.usable && section->entry_length == row_size;
    const bool copy_data = copy_rows && contiguous_copy::usable(*section, plan);
    const section_rows sec{s,       m,         count,           schema,    row_size,
                           section, short_way, std::move(plan), copy_rows, copy_data};
    for (std::size_t index = 0; index < count;) {
      if (!m.decoded.empty()) {
        if (auto p = encode_one(*m.decoded[index], schema, table_name_, s.name, index, values_, value_field_,
                                data2_, row_space(row_size)))
          return p;
        ++index;
        row_done();
        continue;
      }
      const row_ref ref = m.at(index);
      if (ref.mod != nullptr) {
        char* const row_out = row_space(row_size);
        const mod_row r = ref.mod_row_of();
        if (!encode_packed(r, schema, data2_, values_, row_out)) {
          if (auto p = encode_one(row_of(r), schema, table_name_, s.name, index, values_, value_field_,
                                  data2_, row_out))
            return p;
        }
        ++index;
        row_done();
        continue;
      }
      if (auto p = write_backup_run(sec, ref, index)) return p;
    }
    return std::nullopt;
  }

  // Puts out the last pieces of the rows and of the data area.
  void finish() {
    if (rows_used_ > 0) {
      rows_piece_.resize(rows_used_);
      out_.put(rows_offset_, std::move(rows_piece_));
    }
    if (!data_piece_.empty()) out_.put(data2_.piece_offset, std::move(data_piece_));
  }

 private:
  // Room for the next row in the rows piece.
  char* row_space(std::size_t row_size) {
    if (rows_used_ + row_size > rows_piece_.size()) {
      if (rows_used_ > 0) {
        rows_piece_.resize(rows_used_);
        out_.put(rows_offset_, std::move(rows_piece_));
        rows_offset_ += rows_used_;
        rows_piece_ = out_.buffer();
        rows_used_ = 0;
      }
      // Every byte of a row is written by its packing, so the piece's earlier bytes may stay. A
      // piece holds no more than the rows still to come.
      const std::uint64_t rows_left = data2_start_offset_ - rows_offset_;
      if (rows_piece_.size() < row_size) {
        rows_piece_.clear();  // nothing of it is kept on the way
        rows_piece_.resize(
            std::max(row_size, static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, rows_left))));
      }
    }
    char* at = rows_piece_.data() + rows_used_;
    rows_used_ += row_size;
    return at;
  }

  // Each piece of the data area is made about as large as what remains of the estimate at once,
  // rather than grown.
  void new_data_piece() {
    data_piece_ = out_.buffer();
    data_piece_.clear();
    const std::uint64_t left = data2_estimate_ - std::min(data2_estimate_, data2_.size());
    data_piece_.reserve(
        static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes + kPieceBytes / 4, left + left / 8)));
  }

  void row_done() {
    if (data_piece_.size() < kPieceBytes) return;
    const std::uint64_t offset = data2_.piece_offset;
    data2_.piece_offset += data_piece_.size();
    out_.put(offset, std::move(data_piece_));
    new_data_piece();
  }

  // Packs the run of the backup's rows in their order that starts at row `index` (backup row
  // ref), and moves index past it. The run is copied at once, as far as the rows piece has room,
  // and then each row's offsets are packed anew.
  std::optional<problem> write_backup_run(const section_rows& sec, const row_ref& ref, std::size_t& index) {
    const std::size_t row_size = sec.row_size;
    const raw_section* section = sec.section;
    char* const run_out = row_space(row_size);
    std::size_t run = 1;
    if (sec.copy_rows) {
      const std::size_t room =
          row_size > 0 ? 1 + (rows_piece_.size() - rows_used_) / row_size : sec.count - index;
      while (run < room && index + run < sec.count) {
        const row_ref next = sec.m.at(index + run);
        if (next.mod != nullptr || next.index != ref.index + run) break;
        ++run;
      }
      rows_used_ += (run - 1) * row_size;
    }
    const row_decoder decoder(backup_, *section->schema);
    if (sec.copy_rows) {
      std::memcpy(run_out, section->rows.data() + static_cast<std::size_t>(ref.index) * row_size,
                  run * row_size);
    }
    for (std::size_t k = 0; k < run; ++k, ++index, row_done()) {
      if (sec.copy_data) {
        k += contiguous_copy(*section, sec.plan, backup_, data2_)
                 .copy(*sec.schema.row_layout, ref.index + static_cast<std::uint32_t>(k), run - k,
                       run_out + k * row_size, [this, &index] {
                         ++index;
                         row_done();
                       });
        if (k == run) break;
      }
      char* const row_out = run_out + k * row_size;
      const std::string_view bytes = section->row_bytes(ref.index + static_cast<std::uint32_t>(k));
      if (sec.short_way) {
        if (sec.copy_rows && patch_copied_row(decoder, sec.schema, sec.plan, bytes, data2_, row_out))
          continue;
        if (encode_raw_row(decoder, sec.schema, bytes, data2_, raw_, values_, row_out)) continue;
      }
      raw_.clear();
      layout_unpack(*section->schema->row_layout, bytes, raw_);
      row_decoder long_way(backup_, *section->schema);
      long_way.decode_row(raw_, &decoded_);
      if (auto p = encode_one(decoded_, sec.schema, table_name_, sec.s.name, index, values_, value_field_,
                              data2_, row_out))
        return p;
    }
    return std::nullopt;
  }

  const std::string& table_name_;
  std::string_view backup_;
  image_sink& out_;
  row_copy copy_;
  std::uint64_t data2_start_offset_;
  std::string rows_piece_;
  std::uint64_t rows_offset_;  // where the rows piece starts in the file
  std::size_t rows_used_ = 0;
  std::uint64_t data2_estimate_;
  std::string data_piece_;
  data_area data2_;
  std::vector<field_value> raw_;
  std::vector<field_value> values_;
  std::vector<std::size_t> value_field_;  // which field of the row each value came from
  row decoded_;
};

}  // namespace

std::optional<problem> build_image(const std::string& table_name, std::string_view backup,
                                   const std::vector<image_section>& sections, image_sink& out,
                                   row_copy copy) {
  std::uint64_t data2_start_offset = kTableHeaderSize + kDirectoryEntrySize * sections.size();
  std::string head = out.buffer();
  head.clear();
  if (auto p = append_head(table_name, sections, head, data2_start_offset)) return p;
  if (auto p = check_row_sizes(table_name, sections, head.size(), data2_start_offset)) return p;
  image_writer writer(table_name, backup, out, copy, std::move(head), data2_start_offset,
                      data_area_estimate(backup, sections));
  for (const image_section& s : sections) {
    if (auto p = writer.write_section(s)) return p;
  }
  writer.finish();
  return std::nullopt;
}

std::optional<problem> mod_row_problem(const std::string& table_name, const std::string& section,
                                       std::size_t index, const mod_row& r, const section_schema& schema) {
  std::string area;
  data_area data2{area, 0, 0};
  std::vector<field_value> values;
  std::vector<std::size_t> value_field;
  std::string row_bytes(schema.row_layout->size(), '\0');
  if (encode_packed(r, schema, data2, values, row_bytes.data())) return std::nullopt;
  area.clear();
  return encode_one(row_of(r), schema, table_name, section, index, values, value_field, data2,
                    row_bytes.data());
}

namespace {

// The whole image in one string. The pieces' buffers, once copied in, serve for the next ones.
class whole_image : public image_sink {
 public:
  whole_image(std::string& image, std::vector<std::string>& spares) : image_(image), spares_(spares) {}
  std::string buffer() override {
    if (spares_.empty()) return {};
    std::string piece = std::move(spares_.back());
    spares_.pop_back();
    return piece;
  }
  void put(std::uint64_t offset, std::string&& piece) override {
    const auto at = static_cast<std::size_t>(offset);
    if (at == image_.size()) {
      image_ += piece;
    } else {
      if (image_.size() < at + piece.size()) image_.resize(at + piece.size());
      piece.copy(image_.data() + at, piece.size());
    }
    spares_.push_back(std::move(piece));
  }

 private:
  std::string& image_;
  std::vector<std::string>& spares_;
};

}  // namespace

std::optional<problem> build_image(const std::string& table_name, std::string_view backup,
                                   const std::vector<image_section>& sections, std::string& image,
                                   row_copy copy) {
  image.clear();
  std::vector<std::string> spares;
  whole_image out(image, spares);
  return build_image(table_name, backup, sections, out, copy);
}

}  // namespace veshdlc
