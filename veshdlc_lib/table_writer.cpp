#include <string>
#include <system_error>

#include "byte_order.hpp"
#include "file_io.hpp"
#include "layout.hpp"
#include "table_format.hpp"
#include "table_merge.hpp"
#include "text_form.hpp"
#include "vesh_tables.hpp"

namespace veshdlc {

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

// Why a row could not be encoded.
struct encode_problem {
  std::string field;
  std::string detail;
  std::optional<std::string> non_array_code;  // an array met this type code
};

// Turns a row into the values its layout packs, in the row's field order: a string becomes the
// absolute offset of its copy in the data area, an array its aligned offset and its count, any
// other value stays as it is. value_field[k] tells which field values[k] came from.
bool encode_row(const row& r, const section_schema& schema, std::uint64_t data2_start, std::string& data2,
                std::vector<field_value>& values, std::vector<std::size_t>& value_field,
                encode_problem& problem) {
  values.clear();
  value_field.clear();
  for (std::size_t f = 0; f < r.values.size(); ++f) {
    const field_value& value = r.values[f];
    const std::string& field = (*r.names)[f];
    if (const auto* text = value.get_if<std::string>()) {
      values.emplace_back(data2_start + data2.size());
      value_field.push_back(f);
      data2 += *text;
      data2 += '\0';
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
      data2.append((width - data2.size() % width) % width, '\0');
      values.emplace_back(data2_start + data2.size());
      values.emplace_back(elements->size());
      value_field.push_back(f);
      value_field.push_back(f);
      const std::size_t bad = append_elements(data2, *elements, width);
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

}  // namespace

void vesh_tables::write_table(const std::string& table_name) {
  std::string backup_name = table_name;
  backup_name += kBackupSuffix;
  const std::filesystem::path table_path = path_of(table_name);
  const std::filesystem::path backup_path = path_of(backup_name);

  std::error_code ec;
  if (std::filesystem::exists(table_path, ec) && !std::filesystem::exists(backup_path, ec)) {
    try {
      copy_file_safely(table_path, backup_path);
    } catch (const io_error& e) {
      console_.fail(e.what());
    }
  }

  std::optional<table_data> table = read_table(backup_name);
  if (!table) {
    console_.show_message(backup_name + " is not a table file (it does not begin with \"#TBL\"), so " +
                          table_name + " is not rebuilt.");
    return;
  }
  if (!missing_schemas.empty()) return;
  update_table_with_veshdlc(*table);
  const std::string image = encode_table(*table, table_name);
  try {
    replace_file(table_path, image);
  } catch (const io_error& e) {
    console_.fail(e.what());
  }
}

std::string vesh_tables::encode_table(const table_data& table, const std::string& table_name) {
  // Header and directory; rows lie one after another from the end of the directory, and the data
  // area follows the last row.
  const std::size_t section_count = table.sections.size();
  std::uint64_t offset = kTableHeaderSize + kDirectoryEntrySize * section_count;
  std::string image;
  image += kTableMagic;
  append_fixed32(image, static_cast<std::uint32_t>(section_count));
  for (const table_section& section : table.sections) {
    directory_entry entry;
    entry.name = section.name;
    entry.crc = crc_dict[section.name];
    entry.start_offset = static_cast<std::uint32_t>(offset);
    entry.entry_length = schema_dict[section.name];
    entry.num_entries = static_cast<std::uint32_t>(section.rows.size());
    if (offset > 0xFFFFFFFFULL || section.rows.size() > 0xFFFFFFFFULL) {
      console_.fail("Cannot write " + table_name + ": section \"" + section.name +
                    "\" would lie beyond the 4 GB that a table's offsets can reach.");
    }
    try {
      append_directory_entry(image, entry);
    } catch (const table_format_error& e) {
      console_.fail("Cannot write " + table_name + ": " + e.what() + ".");
    }
    offset += static_cast<std::uint64_t>(entry.entry_length) * section.rows.size();
  }
  data2_start_offset = offset;
  data2_buffer.clear();
  image.reserve(static_cast<std::size_t>(offset));

  std::vector<field_value> values;
  std::vector<std::size_t> value_field;  // which field of the row each value came from
  for (const table_section& section : table.sections) {
    const section_schema* schema = get_schema(section.name, schema_dict[section.name]);
    if (schema == nullptr || !schema->row_layout) {
      console_.fail("Cannot write " + table_name + ": section \"" + section.name +
                    "\" has no usable schema.");
    }
    for (std::size_t index = 0; index < section.rows.size(); ++index) {
      const row& r = *section.rows[index];
      const row_place place{table_name, section.name, index, *schema, r};
      encode_problem problem;
      if (!encode_row(r, *schema, data2_start_offset, data2_buffer, values, value_field, problem)) {
        if (problem.non_array_code) {
          console_.abort_run(
              fill_template("Error, data type \"{}\" is not an array as expected, press Enter to quit!",
                            {*problem.non_array_code}));
        }
        console_.fail("Cannot write " + table_name + ": " + place.describe() + ", field \"" + problem.field +
                      "\": " + problem.detail + ".");
      }
      try {
        layout_pack(*schema->row_layout, values, image);
      } catch (const layout_error& e) {
        std::string where = place.describe();
        if (const std::size_t v = e.value_index(); v < value_field.size())
          where += ", field \"" + (*r.names)[value_field[v]] + "\"";
        console_.fail("Cannot write " + table_name + ": " + where + ": " + e.what() + ".");
      }
    }
  }
  if (image.size() != data2_start_offset) {
    console_.fail("Cannot write " + table_name + ": the rows take " + std::to_string(image.size()) +
                  " bytes, but the directory gives them " + std::to_string(data2_start_offset) + ".");
  }
  image += data2_buffer;
  return image;
}

}  // namespace veshdlc
