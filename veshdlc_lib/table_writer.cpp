#include <algorithm>
#include <string>
#include <system_error>

#include "byte_order.hpp"
#include "file_io.hpp"
#include "layout.hpp"
#include "platform.hpp"
#include "table_format.hpp"
#include "table_merge.hpp"
#include "table_reader.hpp"
#include "text_form.hpp"
#include "vesh_tables.hpp"

namespace veshdlc {

// The data area as it is built: the tail of `bytes` from index `begin`, which lies at file offset
// `file_offset`. Alignment counts from the area's start.
struct data_area {
  std::string& bytes;
  std::size_t begin;
  std::uint64_t file_offset;

  std::size_t size() const { return bytes.size() - begin; }
  std::uint64_t next_offset() const { return file_offset + size(); }
  void align(std::size_t width) { bytes.append((width - size() % width) % width, '\0'); }
};

namespace {

// Where a row lives, for messages about it.
struct row_place {
  const std::string& table;
  const std::string& section;
  std::size_t index;
  const section_schema& schema;
  const row& r;

  std::string describe() const {
    std::string text = "section \"" + section + "\", row " + std::to_string(index);
    if (schema.has_primary_key) text += " (key " + text_form(row_key(r, schema)) + ")";
    return text;
  }
};

// Appends an array's elements to the data area, each checked against the element width.
// Returns the index of the first element that does not fit, or npos.
std::size_t append_elements(std::string& area, const value_list& elements, std::size_t width) {
  const std::uint64_t limit = width == 4 ? 0xFFFFFFFFULL : 0xFFFFULL;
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

bool has_repeated_names(const field_names& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) {
      if (names[i] == names[j]) return true;
    }
  }
  return false;
}

// Why a row could not be encoded.
struct encode_problem {
  std::string field;
  std::string detail;
  std::optional<std::string> non_array_code;  // an array met this type code
};

// Turns a row into the values its layout packs, in the row's field order: a string becomes the
// absolute offset of its copy in the data area, an array its aligned offset and its count, any
// other value stays as it is. value_field[k] tells which field values[k] came from.
bool encode_row(const row& r, const section_schema& schema, data_area& data2, std::vector<field_value>& values,
                std::vector<std::size_t>& value_field, encode_problem& problem) {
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
        problem = {field, "the schema has no type code for this field", std::nullopt};
        return false;
      }
      const field_code code = schema.codes[key_index];
      if (code != field_code::array32 && code != field_code::array16) {
        problem = {field, "", schema.code_texts[key_index]};
        return false;
      }
      const std::size_t width = code == field_code::array32 ? 4 : 2;
      data2.align(width);
      values.emplace_back(data2.next_offset());
      values.emplace_back(elements->size());
      value_field.push_back(f);
      value_field.push_back(f);
      const std::size_t bad = append_elements(data2.bytes, *elements, width);
      if (bad != std::string::npos) {
        problem = {field,
                   "element " + std::to_string(bad) + " (" + text_form((*elements)[bad]) +
                       ") does not fit an unsigned " + std::to_string(width * 8) + "-bit integer",
                   std::nullopt};
        return false;
      }
    } else {
      values.push_back(value);
      value_field.push_back(f);
    }
  }
  return true;
}


// Re-encodes a checked row of a backup straight from the file's bytes: the values are those that
// decoding the row and encoding the decoded row give, without building the row. Returns false when
// the row has to take that longer way (a layout that cannot pack the values, whose message the
// longer way gives).
bool encode_raw_row(const row_decoder& decoder, const section_schema& schema, std::string_view bytes,
                    data_area& data2, std::vector<field_value>& raw, std::vector<field_value>& values,
                    std::string& image, std::size_t row_at) {
  raw.clear();
  layout_unpack(*schema.row_layout, bytes, raw);
  values.clear();
  const std::size_t data2_before = data2.bytes.size();
  std::size_t i = 0;
  for (std::size_t j = 0; j < schema.keys.size(); ++j) {
    const field_code code = schema.codes[j];
    switch (code) {
      case field_code::other:
        continue;
      case field_code::number:
        values.push_back(std::move(raw[i]));
        i += 1;
        continue;
      case field_code::text: {
        std::int64_t offset = 0;
        row_decoder::as_integer(raw[i], offset);
        values.emplace_back(data2.next_offset());
        data2.bytes += decoder.text_at(offset);
        data2.bytes += '\0';
        i += 1;
        continue;
      }
      case field_code::array32:
      case field_code::array16: {
        const std::size_t width = code == field_code::array32 ? 4 : 2;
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
        i += 2;
        continue;
      }
    }
  }
  try {
    layout_pack_at(*schema.row_layout, values, image.data() + row_at);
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
  struct field {
    field_code code;
    std::size_t value;  // the offset's index among the layout's values; an array's count follows
  };
  bool usable = false;
  std::vector<field> fields;
};

copy_plan plan_copy(const section_schema& schema) {
  copy_plan plan;
  const layout& l = *schema.row_layout;
  if (l.places().size() != l.value_count()) return plan;
  std::size_t i = 0;
  for (std::size_t j = 0; j < schema.keys.size(); ++j) {
    const field_code code = schema.codes[j];
    if (code == field_code::other) continue;
    if (code != field_code::number) plan.fields.push_back({code, i});
    i += code == field_code::number || code == field_code::text ? 1 : 2;
  }
  // Fields that do not fill the layout exactly cannot be packed: the longer way says so.
  plan.usable = i == l.value_count();
  return plan;
}

// Re-encodes a checked row of a backup by copying it and packing its offsets and counts anew.
// Returns false, with image and data2 as they were, when the row needs a longer way.
bool copy_raw_row(const row_decoder& decoder, const section_schema& schema, const copy_plan& plan,
                  std::string_view bytes, data_area& data2, std::string& image, std::size_t row_at) {
  const layout& l = *schema.row_layout;
  if (!layout_round_trips(l, bytes)) return false;
  const std::size_t data2_before = data2.bytes.size();
  bytes.copy(image.data() + row_at, bytes.size());
  auto undo = [&] {
    data2.bytes.resize(data2_before);
    return false;
  };
  // The image may move while the data area grows: the row is found by its index each time.
  auto record = [&] { return image.data() + row_at; };
  for (const copy_plan::field& f : plan.fields) {
    std::int64_t offset = 0;
    if (!layout_unpack_integer_at(l, bytes, f.value, offset)) {
      row_decoder::as_integer(layout_unpack_value(l, bytes, f.value), offset);
    }
    if (f.code == field_code::text) {
      if (!layout_pack_integer_at(l, f.value, data2.next_offset(), record())) return undo();
      data2.bytes += decoder.text_at(offset);
      data2.bytes += '\0';
      continue;
    }
    const std::size_t width = f.code == field_code::array32 ? 4 : 2;
    std::int64_t count = 0;
    if (!layout_unpack_integer_at(l, bytes, f.value + 1, count)) {
      row_decoder::as_integer(layout_unpack_value(l, bytes, f.value + 1), count);
    }
    if (count < 0) count = 0;
    data2.align(width);
    if (!layout_pack_integer_at(l, f.value, data2.next_offset(), record()) ||
        !layout_pack_integer_at(l, f.value + 1, static_cast<std::uint64_t>(count), record())) {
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

}  // namespace

void vesh_tables::write_table(const std::string& table_name) {
  std::string backup_name = table_name;
  backup_name += kBackupSuffix;
  const std::filesystem::path table_path = path_of(table_name);
  const std::filesystem::path backup_path = path_of(backup_name);

  std::error_code ec;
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
      con().fail(e.what());
    }
  }

  // The backup is read into a buffer kept for the next table, its rows are merged by reference and
  // re-encoded from the backup's bytes: no row of the game is copied into memory on the way.
  std::string& image = images_[next_image_];
  const std::uintmax_t backup_size = std::filesystem::file_size(backup_path, ec);
  if (!ec && backup_size < SIZE_MAX / 2) {
    reserve_large_buffer(table_bytes_, std::max(static_cast<std::size_t>(backup_size), largest_table_));
  }
  const std::optional<raw_table> table = read_raw_table(backup_name, table_bytes_);
  if (!table) {
    con().show_message(backup_name + " is not a table file (it does not begin with \"#TBL\"), so " +
                          table_name + " is not rebuilt.");
    return;
  }
  if (!missing_schemas.empty()) return;
  const std::vector<merged_section> merged = merge_raw_table(*table);

  std::vector<std::pair<std::string_view, std::size_t>> counts;
  std::size_t data2_estimate = table->file.size();
  for (const merged_section& m : merged) {
    counts.emplace_back(m.raw->name, m.row_count());
    data2_estimate -= std::min(data2_estimate, m.raw->rows.size());
  }
  begin_image(counts, table_name, image);
  reserve_large_buffer(
      image, std::max(static_cast<std::size_t>(data2_start_offset) + data2_estimate + data2_estimate / 8,
                      largest_table_ + largest_table_ / 8));

  // Row sizes are those of the layouts, and the directory gave each section entry_length bytes a row.
  std::vector<const section_schema*> schemas;
  std::uint64_t rows_bytes = image.size();
  for (const merged_section& m : merged) {
    const section_schema* schema = get_schema(m.raw->name, schema_dict[m.raw->name]);
    if (m.row_count() == 0) {  // nothing is packed with its schema
      schemas.push_back(schema);
      continue;
    }
    if (schema == nullptr || !schema->row_layout) {
      con().fail("Cannot write " + table_name + ": section \"" + m.raw->name + "\" has no usable schema.");
    }
    schemas.push_back(schema);
    rows_bytes += static_cast<std::uint64_t>(schema->row_layout->size()) * m.row_count();
  }
  start_rows(table_name, rows_bytes, image);
  data_area data2{image, image.size(), data2_start_offset};
  std::size_t row_at = kTableHeaderSize + kDirectoryEntrySize * merged.size();

  std::vector<field_value> raw;
  std::vector<field_value> values;
  std::vector<std::size_t> value_field;
  row decoded;
  for (std::size_t n = 0; n < merged.size(); ++n) {
    const merged_section& m = merged[n];
    if (m.row_count() == 0) continue;
    const raw_section& section = *m.raw;
    const section_schema* schema = schemas[n];
    const std::size_t row_size = schema->row_layout->size();
    // A row of the backup goes the short way when its schema is the one it was read with and no two
    // keys share a name (an array field's type code is looked up by name).
    const bool short_way = schema == section.schema && !has_repeated_names(schema->keys);
    const row_decoder decoder(table->file, *section.schema);
    const copy_plan plan = short_way ? plan_copy(*schema) : copy_plan();
    const std::size_t count = m.row_count();
    for (std::size_t index = 0; index < count; ++index, row_at += row_size) {
      const row_ref ref = m.at(index);
      if (ref.mod != nullptr) {
        encode_one(*ref.mod, *schema, table_name, section.name, index, values, value_field, data2, row_at);
        continue;
      }
      if (short_way) {
        const std::string_view bytes = section.row_bytes(ref.index);
        if (plan.usable && copy_raw_row(decoder, *schema, plan, bytes, data2, image, row_at)) continue;
        if (encode_raw_row(decoder, *schema, bytes, data2, raw, values, image, row_at)) continue;
      }
      raw.clear();
      layout_unpack(*section.schema->row_layout, section.row_bytes(ref.index), raw);
      row_decoder(table->file, *section.schema).decode_row(raw, &decoded);
      encode_one(decoded, *schema, table_name, section.name, index, values, value_field, data2, row_at);
    }
  }
  replace_table_file(table_path, image);
  next_image_ ^= 1;  // the next table's image must not overwrite this one while it is written
}

void vesh_tables::begin_image(const std::vector<std::pair<std::string_view, std::size_t>>& sections,
                              const std::string& table_name, std::string& image) {
  // Header and directory; rows lie one after another from the end of the directory, and the data
  // area follows the last row.
  const std::size_t section_count = sections.size();
  std::uint64_t offset = kTableHeaderSize + kDirectoryEntrySize * section_count;
  image.clear();
  image += kTableMagic;
  append_fixed32(image, static_cast<std::uint32_t>(section_count));
  for (const auto& [name_view, rows] : sections) {
    const std::string name(name_view);
    directory_entry entry;
    entry.name = name;
    entry.crc = crc_dict[name];
    entry.start_offset = static_cast<std::uint32_t>(offset);
    entry.entry_length = schema_dict[name];
    entry.num_entries = static_cast<std::uint32_t>(rows);
    if (offset > 0xFFFFFFFFULL || rows > 0xFFFFFFFFULL) {
      con().fail("Cannot write " + table_name + ": section \"" + name +
                    "\" would lie beyond the 4 GB that a table's offsets can reach.");
    }
    try {
      append_directory_entry(image, entry);
    } catch (const table_format_error& e) {
      con().fail("Cannot write " + table_name + ": " + e.what() + ".");
    }
    offset += static_cast<std::uint64_t>(entry.entry_length) * rows;
  }
  data2_start_offset = offset;
  reserve_large_buffer(image, static_cast<std::size_t>(offset));
}

void vesh_tables::start_rows(const std::string& table_name, std::uint64_t rows_bytes, std::string& image) {
  if (rows_bytes != data2_start_offset) {
    con().fail("Cannot write " + table_name + ": the rows take " + std::to_string(rows_bytes) +
               " bytes, but the directory gives them " + std::to_string(data2_start_offset) + ".");
  }
  // Room for every row; the data area is appended after it, in the same buffer, as rows are encoded.
  image.resize(static_cast<std::size_t>(data2_start_offset));
}

void vesh_tables::encode_one(const row& r, const section_schema& schema, const std::string& table_name,
                             const std::string& section, std::size_t index, std::vector<field_value>& values,
                             std::vector<std::size_t>& value_field, data_area& data2, std::size_t row_at) {
  encode_problem problem;
  if (!encode_row(r, schema, data2, values, value_field, problem)) {
    if (problem.non_array_code) {
      con().abort_run(fill_template("Error, data type \"{}\" is not an array as expected, press Enter to quit!",
                                    {*problem.non_array_code}));
    }
    const row_place place{table_name, section, index, schema, r};
    con().fail("Cannot write " + table_name + ": " + place.describe() + ", field \"" + problem.field +
               "\": " + problem.detail + ".");
  }
  try {
    layout_pack_at(*schema.row_layout, values, data2.bytes.data() + row_at);
  } catch (const layout_error& e) {
    const row_place place{table_name, section, index, schema, r};
    std::string where = place.describe();
    if (const std::size_t v = e.value_index(); v < value_field.size())
      where += ", field \"" + (*r.names)[value_field[v]] + "\"";
    con().fail("Cannot write " + table_name + ": " + where + ": " + e.what() + ".");
  }
}

std::string vesh_tables::encode_table(const table_data& table, const std::string& table_name) {
  std::vector<std::pair<std::string_view, std::size_t>> counts;
  for (const table_section& section : table.sections) counts.emplace_back(section.name, section.rows.size());
  std::string image;
  begin_image(counts, table_name, image);
  std::vector<const section_schema*> schemas;
  std::uint64_t rows_bytes = image.size();
  for (const table_section& section : table.sections) {
    const section_schema* schema = get_schema(section.name, schema_dict[section.name]);
    if (section.rows.empty()) {  // nothing is packed with its schema
      schemas.push_back(schema);
      continue;
    }
    if (schema == nullptr || !schema->row_layout) {
      con().fail("Cannot write " + table_name + ": section \"" + section.name + "\" has no usable schema.");
    }
    schemas.push_back(schema);
    rows_bytes += static_cast<std::uint64_t>(schema->row_layout->size()) * section.rows.size();
  }
  start_rows(table_name, rows_bytes, image);
  data_area data2{image, image.size(), data2_start_offset};
  std::size_t row_at = kTableHeaderSize + kDirectoryEntrySize * table.sections.size();
  std::vector<field_value> values;
  std::vector<std::size_t> value_field;  // which field of the row each value came from
  for (std::size_t n = 0; n < table.sections.size(); ++n) {
    const table_section& section = table.sections[n];
    for (std::size_t index = 0; index < section.rows.size(); ++index) {
      encode_one(*section.rows[index], *schemas[n], table_name, section.name, index, values, value_field, data2,
                 row_at);
      row_at += schemas[n]->row_layout->size();
    }
  }
  return image;
}

}  // namespace veshdlc
