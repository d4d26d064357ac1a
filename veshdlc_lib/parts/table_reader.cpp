#include "parts/table_reader.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#include "base/byte_order.hpp"
#include "base/concurrency.hpp"
#include "base/paths.hpp"
#include "base/utf8.hpp"
#include "format/game_files.hpp"
#include "format/layout.hpp"
#include "format/text_form.hpp"

namespace veshdlc {

std::string shown_table_name(const std::string& table_name) {
  return table_name_of(utf8_from_path(path_from_utf8(table_name).filename()));
}

namespace {

// A section with this many rows or more has its rows checked by two threads.
constexpr std::uint32_t kRowsCheckedInHalves = 1 << 14;

// The first row that fails its check and why.
struct broken_row {
  std::uint32_t index = 0;
  std::string field;  // empty when the row's layout cannot be unpacked
  std::string detail;
};

// The string and array fields whose offsets and counts check_row reads, when every one of them
// is an integer of a little-endian layout: they are then read straight from the row's bytes, and
// checked in the same order with the same words.
std::optional<std::vector<data_field>> checked_fields(const section_schema& schema) {
  const layout& l = *schema.row_layout;
  if (l.places().size() != l.value_count()) return std::nullopt;
  for (const field_place& p : schema.plan) {
    if (p.code != field_code::other && p.value + p.count > l.value_count()) return std::nullopt;
  }
  std::vector<data_field> fields = data_fields_of(schema);
  if (!all_in_slots(fields)) return std::nullopt;
  return fields;
}

// The strings and arrays of a run of rows, followed through the file in the order encoding the
// rows writes them: whether each one starts where the one before it ends (an array after the
// fewest zero bytes that align it, counted from the data area's start).
class data_chain {
 public:
  data_chain(std::string_view file, std::uint64_t data_start) : file_(file), data_start_(data_start) {}

  void text(std::uint64_t offset, std::size_t length) {
    if (!started_) start(offset, 0);
    if (offset != end_) contiguous_ = false;
    end_ = offset + length + 1;
  }
  void array(std::uint64_t offset, std::int64_t count, std::size_t width) {
    if (!started_) start(offset, width);
    if (count < 0 || !follows(end_, offset, width)) contiguous_ = false;
    end_ = offset + static_cast<std::uint64_t>(count > 0 ? count : 0) * width;
  }
  // The chain of the rows that come next joined to this one.
  void join(const data_chain& next) {
    if (!next.started_) return;
    if (!started_) {
      *this = next;
      return;
    }
    contiguous_ =
        contiguous_ && next.contiguous_ &&
        (next.first_width_ == 0 ? next.first_ == end_ : follows(end_, next.first_, next.first_width_));
    end_ = next.end_;
  }
  // Marks the chain as not followed.
  void break_off() { contiguous_ = false; }
  bool contiguous() const { return contiguous_; }

 private:
  void start(std::uint64_t offset, std::size_t width) {
    started_ = true;
    first_ = offset;
    first_width_ = width;
    end_ = offset;
  }
  // Whether an array of elements `width` wide at offset follows what ends at `end`. An empty
  // array's offset may lie anywhere: one past the file is not followed.
  bool follows(std::uint64_t end, std::uint64_t offset, std::size_t width) const {
    if (offset > file_.size()) return false;
    // (Element widths are 2 and 4.)
    if (offset < end || offset < data_start_ || ((offset - data_start_) & (width - 1)) != 0) return false;
    if (offset - end >= width) return false;
    for (std::uint64_t k = end; k < offset; ++k) {
      if (file_[static_cast<std::size_t>(k)] != '\0') return false;
    }
    return true;
  }

  std::string_view file_;
  std::uint64_t data_start_;
  bool started_ = false;
  bool contiguous_ = true;
  std::uint64_t first_ = 0;
  std::size_t first_width_ = 0;
  std::uint64_t end_ = 0;
};

// check_row through the slots, following the row's strings and arrays on the chain.
bool check_row_at(row_decoder& decoder, const section_schema& schema, const std::vector<data_field>& fields,
                  std::string_view bytes, data_chain& chain) {
  const char* row = bytes.data();
  for (const data_field& f : fields) {
    const std::string& name = schema.keys[f.key];
    const std::int64_t offset = read_slot(row, f.offset);
    if (f.code == field_code::text) {
      std::size_t length = 0;
      if (!decoder.check_text_at(offset, name, length)) return false;
      chain.text(static_cast<std::uint64_t>(offset), length);
      continue;
    }
    const std::int64_t count = read_slot(row, f.count);
    const std::size_t width = element_width(f.code);
    if (!decoder.check_array_at(offset, count, width, name)) return false;
    // An empty array's offset need not lie in the file.
    if (offset < 0) {
      chain.break_off();
    } else {
      chain.array(static_cast<std::uint64_t>(offset), count, width);
    }
  }
  return true;
}

// What checking rows [from, to) of a section found: the first that fails, if any, and how their
// strings and arrays follow one another.
struct rows_checked {
  std::optional<broken_row> broken;
  data_chain chain;
};

rows_checked check_rows(std::string_view file, const section_schema& schema, const raw_section& section,
                        std::uint32_t from, std::uint32_t to) {
  rows_checked checked{std::nullopt, data_chain(file, section.data_start)};
  row_decoder decoder(file, schema);
  const std::optional<std::vector<data_field>> fields = checked_fields(schema);
  if (fields) {
    for (std::uint32_t r = from; r < to; ++r) {
      if (!check_row_at(decoder, schema, *fields, section.row_bytes(r), checked.chain)) {
        checked.broken = broken_row{r, decoder.problem().field, decoder.problem().detail};
        return checked;
      }
    }
    return checked;
  }
  checked.chain.break_off();  // not followed: the layout's values have no fixed places
  std::vector<field_value> raw;
  for (std::uint32_t r = from; r < to; ++r) {
    try {
      if (!decoder.check_row(section.row_bytes(r), raw)) {
        checked.broken = broken_row{r, decoder.problem().field, decoder.problem().detail};
        return checked;
      }
    } catch (const layout_error& e) {
      checked.broken = broken_row{r, "", e.what()};
      return checked;
    }
  }
  return checked;
}

}  // namespace

bool row_decoder::fail(const std::string& field, std::string detail) {
  problem_ = {field, std::move(detail)};
  return false;
}

bool row_decoder::as_integer(const field_value& v, std::int64_t& out) {
  if (const auto* i = v.get_if<std::int64_t>()) {
    out = *i;
  } else if (const bool* b = v.get_if<bool>()) {
    out = *b ? 1 : 0;
  } else if (v.is_integer()) {
    out = INT64_MAX;
  } else {
    return false;
  }
  return true;
}

bool row_decoder::decode_row(std::vector<field_value>& raw, row* out) {
  if (out != nullptr) {
    out->names = &schema_.decoded_names;
    out->values.clear();
    out->values.reserve(schema_.decoded_names.size());
  }
  for (std::size_t j = 0; j < schema_.plan.size(); ++j) {
    const field_place& p = schema_.plan[j];
    if (p.code == field_code::other) continue;
    const std::size_t i = p.value;
    if (i + p.count > raw.size()) {
      return fail(schema_.keys[j],
                  "the layout '" + schema_.layout_text + "' holds too few values for the type codes");
    }
    switch (p.code) {
      case field_code::number:
        if (out != nullptr) out->values.push_back(std::move(raw[i]));
        break;
      case field_code::text: {
        if (!check_text(raw[i], schema_.keys[j])) return false;
        if (out != nullptr) {
          std::int64_t offset = 0;
          as_integer(raw[i], offset);
          out->values.emplace_back(text_at(offset));
        }
        break;
      }
      case field_code::array32:
      case field_code::array16: {
        const std::size_t width = element_width(p.code);
        if (!check_array(raw[i], raw[i + 1], width, schema_.keys[j])) return false;
        if (out != nullptr) out->values.emplace_back(array_at(raw[i], raw[i + 1], width));
        break;
      }
      case field_code::other:
        break;
    }
  }
  return true;
}

bool row_decoder::check_row(std::string_view bytes, std::vector<field_value>& raw) {
  const layout& l = *schema_.row_layout;
  if (l.places().size() != l.value_count()) {
    raw.clear();
    layout_unpack(l, bytes, raw);
    return decode_row(raw, nullptr);
  }
  for (std::size_t j = 0; j < schema_.plan.size(); ++j) {
    const field_place& p = schema_.plan[j];
    if (p.code == field_code::other) continue;
    const std::size_t i = p.value;
    const std::string& field = schema_.keys[j];
    if (i + p.count > l.value_count()) {
      return fail(field, "the layout '" + schema_.layout_text + "' holds too few values for the type codes");
    }
    // Offsets and counts of integer codes are read as integers; any other code the long way,
    // whose messages say what the value is.
    std::int64_t offset = 0;
    std::int64_t count = 0;
    if (p.code == field_code::text) {
      const bool ok = layout_unpack_integer_at(l, bytes, i, offset)
                          ? check_text_at(offset, field)
                          : check_text(layout_unpack_value(l, bytes, i), field);
      if (!ok) return false;
    } else if (is_array(p.code)) {
      const std::size_t width = element_width(p.code);
      const bool ok =
          layout_unpack_integer_at(l, bytes, i, offset) && layout_unpack_integer_at(l, bytes, i + 1, count)
              ? check_array_at(offset, count, width, field)
              : check_array(layout_unpack_value(l, bytes, i), layout_unpack_value(l, bytes, i + 1), width,
                            field);
      if (!ok) return false;
    }
  }
  return true;
}

field_value row_decoder::decode_field(std::string_view bytes, std::size_t key_index,
                                      std::vector<field_value>& raw) const {
  const layout& l = *schema_.row_layout;
  raw.clear();
  if (l.places().size() != l.value_count()) {
    layout_unpack(l, bytes, raw);
    return decode_field(raw, key_index);
  }
  // Only the field's own values are unpacked, into their places in raw.
  const field_place& p = schema_.plan[key_index];
  raw.resize(p.value + p.count);
  for (std::size_t k = p.value; k < p.value + p.count; ++k) raw[k] = layout_unpack_value(l, bytes, k);
  return decode_field(raw, key_index);
}

field_value row_decoder::decode_field(const std::vector<field_value>& raw, std::size_t key_index) const {
  const std::size_t i = schema_.plan[key_index].value;
  switch (schema_.plan[key_index].code) {
    case field_code::number:
      return raw[i];
    case field_code::text: {
      std::int64_t offset = 0;
      as_integer(raw[i], offset);
      return field_value(text_at(offset));
    }
    case field_code::array32:
      return field_value(array_at(raw[i], raw[i + 1], 4));
    case field_code::array16:
      return field_value(array_at(raw[i], raw[i + 1], 2));
    case field_code::other:
      break;
  }
  return field_value();
}

bool row_decoder::check_text(const field_value& offset_value, const std::string& field) {
  std::int64_t offset = 0;
  if (!as_integer(offset_value, offset)) {
    return fail(field, "the string offset " + text_form(offset_value) + " is not an integer");
  }
  return check_text_at(offset, field);
}

bool row_decoder::check_text_at(std::int64_t offset, const std::string& field) {
  std::size_t length = 0;
  return check_text_at(offset, field, length);
}

bool row_decoder::check_text_at(std::int64_t offset, const std::string& field, std::size_t& length) {
  if (offset < 0 || static_cast<std::uint64_t>(offset) >= file_.size()) {
    return fail(field, "the string offset " + std::to_string(offset) + " lies outside the file (" +
                           std::to_string(file_.size()) + " bytes)");
  }
  const std::size_t start = static_cast<std::size_t>(offset);
  length = utf8_length_up_to_zero(file_.substr(start));
  if (length != std::string_view::npos) return true;
  const std::size_t end = file_.find('\0', start);
  if (end == std::string_view::npos) {
    return fail(field, "the string at offset " + std::to_string(offset) + " has no terminating zero byte");
  }
  if (!is_valid_utf8(file_.substr(start, end - start))) {
    return fail(field, "the string at offset " + std::to_string(offset) + " is not valid UTF-8");
  }
  return true;
}

bool row_decoder::check_array(const field_value& offset_value, const field_value& count_value,
                              std::size_t width, const std::string& field) {
  std::int64_t count = 0;
  if (!as_integer(count_value, count)) {
    // A count stored by a float code: one that is not above zero (NaN included) holds no element,
    // as zero and negative integers hold none.
    const double* d = count_value.get_if<double>();
    if (d != nullptr && !(*d > 0)) return true;
    return fail(field, "the array count " + text_form(count_value) + " is not an integer");
  }
  if (count <= 0) return true;
  std::int64_t offset = 0;
  if (!as_integer(offset_value, offset)) {
    return fail(field, "the array offset " + text_form(offset_value) + " is not an integer");
  }
  return check_array_at(offset, count, width, field);
}

bool row_decoder::check_array_at(std::int64_t offset, std::int64_t count, std::size_t width,
                                 const std::string& field) {
  if (count <= 0) return true;
  const std::uint64_t size = file_.size();
  if (offset < 0 || static_cast<std::uint64_t>(offset) > size ||
      static_cast<std::uint64_t>(count) > (size - static_cast<std::uint64_t>(offset)) / width) {
    return fail(field, "the array of " + std::to_string(count) + " elements at offset " +
                           std::to_string(offset) + " runs past the end of the file (" +
                           std::to_string(size) + " bytes)");
  }
  return true;
}

value_list row_decoder::array_at(const field_value& offset_value, const field_value& count_value,
                                 std::size_t width) const {
  std::int64_t count = 0;
  std::int64_t offset = 0;
  as_integer(count_value, count);
  value_list elements;
  if (count <= 0) return elements;
  as_integer(offset_value, offset);
  const char* p = file_.data() + offset;
  elements.reserve(static_cast<std::size_t>(count));
  for (std::int64_t k = 0; k < count; ++k, p += width) {
    elements.emplace_back(width == 4 ? decode_fixed32(p) : decode_fixed16(p));
  }
  return elements;
}

std::string unusable_schema_reason(const section_schema& schema, bool merged) {
  if (!schema.problem.empty()) return schema.problem;
  if (merged && !schema.key_problem.empty()) return schema.key_problem;
  if (!schema.row_layout) return schema.layout_problem;
  if (static_cast<std::int64_t>(schema.row_layout->size()) != schema.sch_len) {
    return "its layout '" + schema.layout_text + "' takes " + std::to_string(schema.row_layout->size()) +
           " bytes but \"sch_len\" is " + std::to_string(schema.sch_len);
  }
  if (schema.sch_len != schema.schema_length) {
    return "\"sch_len\" is " + std::to_string(schema.sch_len) + " but \"schema_length\" is " +
           std::to_string(schema.schema_length);
  }
  return {};
}

namespace {

problem row_problem(const std::string& table_name, const std::string& section, std::size_t row_index,
                    std::string field, std::string detail) {
  problem p;
  p.kind = problem_kind::bad_table;
  p.file = table_name;
  p.section = section;
  p.row = row_index;
  p.field = std::move(field);
  p.detail = std::move(detail);
  return p;
}

// A problem of a section's schema. A section that has no rows and gets none from mod files is
// written back empty: nothing is read or packed with its schema, so only the schemas of sections
// with rows must hold. Keys matter only where mod files are merged.
std::optional<problem> schema_problem(const std::string& table_name, const directory_entry& entry,
                                      const section_schema& schema, const mod_row_map& mod_rows) {
  const auto mods = mod_rows.find(entry.name);
  const bool merged = mods != mod_rows.end();
  if (entry.num_entries > 0 || (merged && !mods->second.empty())) {
    if (std::string reason = unusable_schema_reason(schema, merged); !reason.empty()) {
      problem p = make_problem(problem_kind::table_schema_unusable, table_name, "");
      p.section = entry.name;
      p.cause = reason;
      p.detail = "its schema is not usable: " + reason;
      return p;
    }
  }
  return std::nullopt;
}

// Sets where the rows of a section that has rows lie in the file; a problem when they do not fit
// it or the schema cannot read them.
std::optional<problem> place_rows(const std::string& table_name, std::string_view file,
                                  const directory_entry& entry, const section_schema& schema,
                                  raw_section& section) {
  if (schema.keys.size() != schema.codes.size()) {
    return row_problem(table_name, entry.name, 0, "",
                       "the schema has " + std::to_string(schema.keys.size()) + " keys but " +
                           std::to_string(schema.codes.size()) + " type codes");
  }
  const std::uint64_t length = entry.entry_length;
  const std::uint64_t room = entry.start_offset <= file.size() ? file.size() - entry.start_offset : 0;
  if (length == 0) {
    // Rows of 0 bytes read nothing, but each one is still held in memory: no more of them than
    // the file has bytes.
    if (entry.start_offset > file.size() || entry.num_entries > file.size()) {
      return row_problem(table_name, entry.name, 0, "",
                         std::to_string(entry.num_entries) + " rows of 0 bytes at offset " +
                             std::to_string(entry.start_offset) + " do not fit a file of " +
                             std::to_string(file.size()) + " bytes");
    }
  } else if (const std::uint64_t available = room / length; entry.num_entries > available) {
    return row_problem(table_name, entry.name, available, "",
                       "the row at offset " + std::to_string(entry.start_offset + available * length) + " (" +
                           std::to_string(length) + " bytes) runs past the end of the file (" +
                           std::to_string(file.size()) + " bytes)");
  }
  section.count = entry.num_entries;
  section.rows = file.substr(entry.start_offset, static_cast<std::size_t>(length * entry.num_entries));
  return std::nullopt;
}

// Every row is checked now, so that a broken row stops the run before anything is merged or
// written, and the rows can later be re-encoded without checks. A large section is checked in two
// halves at once; the first broken row is the one reported.
std::optional<problem> check_section_rows(const std::string& table_name, std::string_view file,
                                          const section_schema& schema, raw_section& section) {
  const std::uint32_t count = section.count;
  std::optional<broken_row> broken;
  if (count >= kRowsCheckedInHalves) {
    auto halves = in_two_halves(count, [&](std::size_t from, std::size_t to) {
      return check_rows(file, schema, section, static_cast<std::uint32_t>(from),
                        static_cast<std::uint32_t>(to));
    });
    broken = halves.first.broken ? std::move(halves.first.broken) : std::move(halves.second.broken);
    halves.first.chain.join(halves.second.chain);
    section.contiguous = halves.first.chain.contiguous();
  } else {
    rows_checked checked = check_rows(file, schema, section, 0, count);
    broken = std::move(checked.broken);
    section.contiguous = checked.chain.contiguous();
  }
  if (broken) {
    return row_problem(table_name, section.name, broken->index, std::move(broken->field),
                       std::move(broken->detail));
  }
  return std::nullopt;
}

// Where the data area of a table with this directory starts: after the rows of every section.
std::uint64_t data_area_start(const std::vector<directory_entry>& entries) {
  std::uint64_t start = 0;
  for (const directory_entry& e : entries) {
    start = std::max(start, e.start_offset + static_cast<std::uint64_t>(e.num_entries) * e.entry_length);
  }
  return start;
}

// Adds a section to the table; a later section of the same name takes the place of the earlier.
void add_section(raw_table& table, raw_section&& section) {
  for (raw_section& earlier : table.sections) {
    if (earlier.name == section.name) {
      earlier = section;
      return;
    }
  }
  table.sections.push_back(std::move(section));
}

}  // namespace

std::vector<data_field> data_fields_of(const section_schema& schema) {
  const layout& l = *schema.row_layout;
  // A value the layout does not hold has no slot.
  auto slot = [&l](std::size_t index) {
    return index < l.places().size() ? layout_integer_slot(l, index) : integer_slot{};
  };
  std::vector<data_field> fields;
  for (std::size_t j = 0; j < schema.plan.size(); ++j) {
    const field_place& p = schema.plan[j];
    if (p.code != field_code::text && !is_array(p.code)) continue;
    fields.push_back(
        {j, p.code, p.value, slot(p.value), is_array(p.code) ? slot(p.value + 1) : integer_slot{}});
  }
  return fields;
}

bool all_in_slots(const std::vector<data_field>& fields) {
  return std::all_of(fields.begin(), fields.end(), [](const data_field& f) {
    return f.offset.width != 0 && (f.code == field_code::text || f.count.width != 0);
  });
}

std::vector<section_check> check_sections(std::string_view file, const schema_catalogue& catalogue) {
  std::vector<section_check> checks;
  directory_read directory;
  try {
    directory = read_directory(file);
  } catch (const table_format_error&) {
    return checks;
  }
  if (directory.status != directory_status::ok) return checks;
  const std::uint64_t data_start = data_area_start(directory.entries);
  for (const directory_entry& entry : directory.entries) {
    const section_schema* schema = catalogue.find(entry.name, entry.entry_length);
    section_check check{schema != nullptr, false};
    if (check.sound && entry.num_entries > 0) {
      const std::uint64_t length = entry.entry_length;
      check.sound = unusable_schema_reason(*schema, false).empty() &&
                    schema->keys.size() == schema->codes.size() && length > 0 &&
                    entry.start_offset <= file.size() &&
                    entry.num_entries <= (file.size() - entry.start_offset) / length;
      if (check.sound) {
        raw_section section;
        section.schema = schema;
        section.entry_length = entry.entry_length;
        section.count = entry.num_entries;
        section.rows = file.substr(entry.start_offset, static_cast<std::size_t>(length * entry.num_entries));
        section.data_start = data_start;
        const rows_checked checked = check_rows(file, *schema, section, 0, entry.num_entries);
        check.sound = !checked.broken.has_value();
        check.contiguous = check.sound && checked.chain.contiguous();
      }
    }
    checks.push_back(check);
  }
  return checks;
}

std::vector<bool> sound_sections(std::string_view file, const schema_catalogue& catalogue) {
  std::vector<bool> sound;
  for (const section_check& check : check_sections(file, catalogue)) sound.push_back(check.sound);
  return sound;
}

table_read read_table_bytes(const std::string& table_name, std::string_view file,
                            const schema_catalogue& catalogue, const mod_row_map& mod_rows,
                            const std::vector<section_check>* known) {
  table_read result;
  directory_read directory;
  try {
    directory = read_directory(file);
  } catch (const table_format_error& e) {
    result.is_table = true;
    result.stop = make_problem(problem_kind::bad_table, table_name, e.what());
    return result;
  }
  if (directory.status == directory_status::not_a_table) return result;
  result.is_table = true;
  if (directory.status == directory_status::truncated) {
    result.stop =
        make_problem(problem_kind::bad_table, table_name, "the file ends inside its section directory");
    return result;
  }
  result.entries = directory.entries;

  raw_table& table = result.table;
  table.file = file;
  const std::uint64_t data_start = data_area_start(directory.entries);
  for (std::size_t e = 0; e < directory.entries.size(); ++e) {
    const directory_entry& entry = directory.entries[e];
    const bool known_sound = known != nullptr && e < known->size() && (*known)[e].sound;
    const section_schema* schema = catalogue.find(entry.name, entry.entry_length);
    if (schema == nullptr) {
      result.missing_schemas.push_back(entry.name);
      continue;
    }
    if (auto p = schema_problem(table_name, entry, *schema, mod_rows)) {
      result.stop = std::move(p);
      return result;
    }
    raw_section section;
    section.name = entry.name;
    section.schema = schema;
    section.entry_length = entry.entry_length;
    section.data_start = data_start;
    if (known_sound) section.contiguous = (*known)[e].contiguous;
    if (entry.num_entries > 0) {
      std::optional<problem> p = place_rows(table_name, file, entry, *schema, section);
      // A section known to be sound was checked already.
      if (!p && !known_sound) p = check_section_rows(table_name, file, *schema, section);
      if (p) {
        result.stop = std::move(p);
        return result;
      }
    }
    add_section(table, std::move(section));
  }
  return result;
}

void decode_section_row(const raw_table& table, const raw_section& section, std::uint32_t index,
                        std::vector<field_value>& raw, row& out) {
  raw.clear();
  layout_unpack(*section.schema->row_layout, section.row_bytes(index), raw);
  row_decoder(table.file, *section.schema).decode_row(raw, &out);
}

void decode_section(const raw_table& table, const raw_section& section, std::vector<row>& rows) {
  rows.resize(section.count);
  std::vector<field_value> raw;
  for (std::uint32_t r = 0; r < section.count; ++r) decode_section_row(table, section, r, raw, rows[r]);
}

table_data decode_table(const raw_table& raw) {
  table_data table;
  table.sections.resize(raw.sections.size());
  for (std::size_t n = 0; n < raw.sections.size(); ++n) {
    table_section& section = table.sections[n];
    section.name = raw.sections[n].name;
    section.schema = raw.sections[n].schema;
    decode_section(raw, raw.sections[n], section.own_rows);
    section.rows.reserve(section.own_rows.size());
    for (const row& r : section.own_rows) section.rows.push_back(&r);
  }
  return table;
}

}  // namespace veshdlc
