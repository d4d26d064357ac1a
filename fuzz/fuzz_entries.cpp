#include "fuzz_entries.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <vector>

#include "base/byte_order.hpp"
#include "base/paths.hpp"
#include "cli.hpp"
#include "format/field_value.hpp"
#include "format/game_files.hpp"
#include "format/json_reader.hpp"
#include "format/json_writer.hpp"
#include "format/layout.hpp"
#include "format/schema_catalogue.hpp"
#include "format/table_format.hpp"
#include "parts/image_builder.hpp"
#include "parts/mod_files.hpp"
#include "parts/table_merge.hpp"
#include "parts/table_reader.hpp"
#include "run/console.hpp"
#include "run/console_dialogue.hpp"
#include "run/vesh_tables.hpp"

namespace veshdlc::fuzz {

namespace {

namespace fs = std::filesystem;

// Every type code (n, t, a, b and one the reader skips), every layout code and all byte orders.
// Item: id, name (unique), a 32-bit array, a 16-bit array with 16-bit offset and count, level.
// Stat: big-endian numbers of every float width, composite key (k, flag).
// Pair: the host's byte order, byte strings, no key. Wide: a skipped code, 16-bit array.
// Item of 10 bytes: the remaining integer codes. Empty has no schema; Bad has a layout that does
// not match its length.
constexpr std::string_view kCatalogue = R"([
  {"table_header": "Item", "schema_length": 24, "schema": {"schema": "<I I 2I H H i", "sch_len": 24,
   "keys": ["id", "name", "tags", "small", "level"], "values": "ntabn",
   "primary_key": "id", "unique_values": ["name"]}},
  {"table_header": "Stat", "schema_length": 20, "schema": {"schema": ">q f e ? H 3x", "sch_len": 20,
   "keys": ["k", "rate", "half", "flag", "level"], "values": ["n", "n", "n", "n", "n"],
   "primary_key": ["k", "flag"]}},
  {"table_header": "Pair", "schema_length": 18, "schema": {"schema": "=hhBxd c 3s", "sch_len": 18,
   "keys": ["a", "b", "c", "d", "ch", "tag"], "values": "nnnnnn"}},
  {"table_header": "Wide", "schema_length": 16, "schema": {"schema": "!QL2H", "sch_len": 16,
   "keys": ["q", "text", "note", "shorts"], "values": ["n", "t", "-", "b"], "primary_key": "q"}},
  {"table_header": "Item", "schema_length": 10, "schema": {"schema": "<bBhHl", "sch_len": 10,
   "keys": ["a", "b", "c", "d", "e"], "values": "nnnnn"}},
  {"table_header": "Empty", "schema_length": 8, "schema": {}},
  {"table_header": "Bad", "schema_length": 4, "schema": {"schema": "<I", "sch_len": 8, "keys": ["v"],
   "values": "n"}}
])";

constexpr std::string_view kTableName = "t_item.tbl";
constexpr std::string_view kBackupName = "t_item.tbl.original";

// A folder of its own under the temporary folder for the life of the process.
class scratch_folder {
 public:
  explicit scratch_folder(std::string_view tag) {
    const fs::path base = fs::temp_directory_path();
    // The first free name of a numbered series, all of one length: a run meets the same paths
    // every time (the fuzzer learns from the path an input takes through the code).
    for (unsigned long long number = 0;; ++number) {
      char digits[17];
      std::snprintf(digits, sizeof digits, "%016llu", number);
      path_ = base / ("veshdlc-fuzz-" + std::string(tag) + "-" + digits);
      if (fs::create_directory(path_)) break;
    }
  }
  ~scratch_folder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;

  const fs::path& path() const { return path_; }

  void write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(path_ / path_from_utf8(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write the fuzz folder's " + std::string(name));
  }

  std::string read(std::string_view name) const {
    std::ifstream in(path_ / path_from_utf8(name), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

  void remove(std::string_view name) const {
    std::error_code ec;
    fs::remove(path_ / path_from_utf8(name), ec);
  }

 private:
  fs::path path_;
};

void check(bool ok, const std::string& what) {
  if (!ok) throw broken_invariant(what);
}

// One run of the tool's sequence in folder with closed input; what it printed and whether it
// finished.
struct run_outcome {
  bool completed = false;
  std::string output;
};

run_outcome run_in(const fs::path& folder) {
  std::istringstream in;
  std::ostringstream out;
  console con(in, out);
  run_outcome outcome;
  try {
    vesh_tables tables(folder, folder / kSchemaFileName, con);
    tables.run();
    outcome.completed = true;
  } catch (const run_aborted&) {
  }
  outcome.output = out.str();
  return outcome;
}

// Reads a table as the writer reads a backup; true when it reads with every section's schema. Then
// `inspect`, when given, sees the rows.
bool reads_cleanly(const fs::path& folder, std::string_view table_name, std::string& output,
                   const std::function<void(table_data&)>& inspect = nullptr) {
  std::istringstream in;
  std::ostringstream out;
  console con(in, out);
  bool ok = false;
  try {
    vesh_tables tables(folder, folder / kSchemaFileName, con);
    std::optional<table_data> table = tables.read_table(std::string(table_name));
    ok = table.has_value() && tables.missing_schemas.empty();
    output = out.str();
    if (ok && inspect) inspect(*table);
  } catch (const run_aborted&) {
    output = out.str();
  }
  return ok;
}

}  // namespace

// ---- table reader -------------------------------------------------------------------------------

void table_reader_input(std::string_view bytes) {
  static const scratch_folder folder("table");
  static const bool prepared = (folder.write(kSchemaFileName, kCatalogue), true);
  (void)prepared;

  // First run: backs the input up, reads the backup, writes the table anew.
  folder.remove(kBackupName);
  folder.write(kTableName, bytes);
  const run_outcome first = run_in(folder.path());
  if (!first.completed) {
    check(first.output.find(kTableName) != std::string::npos,
          "a run stopped by a table without naming it:\n" + first.output);
    return;
  }
  // Not rewritten: not a table, or a section without schema.
  if (!bytes.starts_with(kTableMagic) || first.output.find("Missing schema:") != std::string::npos) return;
  const std::string image = folder.read(kTableName);

  // What the tool wrote must read again and rebuild to the same bytes.
  std::string output;
  check(reads_cleanly(folder.path(), kTableName, output),
        "a table the tool wrote does not read again:\n" + output);
  folder.remove(kBackupName);
  const run_outcome second = run_in(folder.path());
  check(second.completed, "rebuilding a table the tool wrote stopped the run:\n" + second.output);
  check(folder.read(kTableName) == image, "rebuilding a table the tool wrote changed it");
}

// ---- JSON readers -------------------------------------------------------------------------------

void json_readers_input(std::string_view bytes) {
  const json_parse_result mod = parse_mod_json(bytes);
  check(mod.value.has_value() != mod.error.has_value(), "a mod file parse gave neither or both results");
  if (mod.value) {
    // Written as JSON and parsed again, the value writes to the same text: nothing is lost or
    // changed on the way (written text is compared, so that a NaN compares equal to itself).
    const std::string text = json_text(*mod.value);
    const json_parse_result again = parse_mod_json(text);
    check(again.value.has_value(), "the JSON the writer made does not parse:\n" + text);
    check(json_text(*again.value) == text, "the JSON the writer made parses to another value:\n" + text);
  }

  if (mod.error) {
    // A fault lies inside the text (or just past its end), on a line and column counted from 1.
    const json_syntax_error& e = *mod.error;
    check(e.line >= 1 && e.column >= 1 && e.column - 1 <= e.character && e.character <= bytes.size() &&
              e.line - 1 <= e.character && !e.description.empty(),
          "a mod file fault is placed outside the text: line " + std::to_string(e.line) + " column " +
              std::to_string(e.column) + " character " + std::to_string(e.character));
  }

  const json_parse_result schema = parse_schema_json(bytes);
  check(schema.value.has_value() != schema.error.has_value(),
        "a schema file parse gave neither or both results");
  if (schema.value) {
    schema_catalogue catalogue;
    if (!catalogue.load(*schema.value)) {
      // A loaded catalogue answers any question; the records' own names are the likeliest hits.
      if (const auto* records = schema.value->get_if<value_list>()) {
        for (const field_value& record : *records) {
          const field_value* header = record.get<json_object>().find("table_header");
          const field_value* length = record.get<json_object>().find("schema_length");
          const auto* n = length->get_if<std::int64_t>();
          (void)catalogue.find(header->get<std::string>(), n != nullptr ? static_cast<std::uint32_t>(*n) : 0);
        }
      }
    }
  }
}

// ---- layouts ------------------------------------------------------------------------------------

namespace {

// Records at most this large are packed and unpacked; a longer layout only has to parse.
constexpr std::size_t kMaxRecord = 1 << 16;

// The bytes a record of `record` packs to after one unpack: pad bytes zero, booleans 0 or 1, and
// a signalling single-precision NaN quieted by its widening to double.
std::string canonical_record(const layout& l, std::string record) {
  std::size_t at = 0;
  for (const layout_item& item : l.items()) {
    if (item.code == 's') {
      at += item.count;
      continue;
    }
    const std::size_t width = layout_code_facts(item.code).width;
    for (std::size_t n = 0; n < item.count; ++n, at += width) {
      if (item.code == 'x') {
        record[at] = '\0';
      } else if (item.code == '?') {
        record[at] = record[at] != '\0' ? '\1' : '\0';
      } else if (item.code == 'f') {
        const std::size_t high = l.big_endian() ? at : at + 3;
        const std::size_t next = l.big_endian() ? at + 1 : at + 2;
        const std::size_t mid = l.big_endian() ? at + 2 : at + 1;
        const std::size_t low = l.big_endian() ? at + 3 : at;
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(record[k]); };
        const bool exponent_ones = (byte(high) & 0x7F) == 0x7F && (byte(next) & 0x80) != 0;
        const bool fraction = (byte(next) & 0x7F) != 0 || byte(mid) != 0 || byte(low) != 0;
        if (exponent_ones && fraction) record[next] = static_cast<char>(byte(next) | 0x40);
      }
    }
  }
  return record;
}

// One value for a slot of code `code`, built from the next input bytes: mostly of the kind the
// code takes, sometimes of another kind.
field_value value_from(std::string_view& in, char code) {
  auto take = [&in]() -> unsigned char {
    if (in.empty()) return 0;
    const auto b = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    return b;
  };
  auto take64 = [&]() {
    std::uint64_t v = 0;
    for (int k = 0; k < 8; ++k) v = (v << 8) | take();
    return v;
  };
  const unsigned char kind = take();
  switch (kind % 8) {
    case 0:
      return field_value(static_cast<std::int64_t>(static_cast<std::int8_t>(take())));
    case 1:
      return field_value(static_cast<std::int64_t>(take64()));
    case 2:
      return field_value(take64());
    case 3: {
      double d = 0;
      const std::uint64_t bits = take64();
      std::memcpy(&d, &bits, sizeof d);
      return field_value(d);
    }
    case 4:
      return field_value((take() & 1) != 0);
    case 5: {
      std::string bytes;
      for (std::size_t n = take() % 8; n > 0; --n) bytes += static_cast<char>(take());
      if (code == 'c') bytes.resize(1, 'c');
      return field_value(byte_string{bytes});
    }
    case 6:
      return field_value(std::string(1, static_cast<char>(take())));
    default:
      return field_value(static_cast<std::int64_t>(take()) - 128);
  }
}

}  // namespace

void layout_input(std::string_view bytes) {
  const std::size_t line_end = bytes.find('\n');
  const std::string_view text = bytes.substr(0, line_end);
  std::string_view data =
      line_end == std::string_view::npos ? std::string_view() : bytes.substr(line_end + 1);

  std::optional<layout> parsed;
  try {
    parsed.emplace(text);
  } catch (const layout_error&) {
    return;
  }
  const layout& l = *parsed;
  check(l.text() == text, "a layout does not keep its text");

  // A byte count other than the layout's is refused and adds nothing.
  std::vector<field_value> values;
  if (data.size() != l.size()) {
    bool refused = false;
    try {
      layout_unpack(l, data, values);
    } catch (const layout_error&) {
      refused = true;
    }
    check(refused && values.empty(), "unpack took a byte count other than the layout's size");
  }
  if (l.size() > kMaxRecord || l.value_count() > kMaxRecord) return;

  // Bytes -> values -> bytes: the record comes back but for what the layout does not keep.
  std::string record(l.size(), '\0');
  for (std::size_t k = 0; k < record.size() && !data.empty(); ++k) record[k] = data[k % data.size()];
  values.clear();
  layout_unpack(l, record, values);
  check(values.size() == l.value_count(), "unpack gave a value count other than the layout's");
  std::string packed;
  layout_pack(l, values, packed);
  check(packed == canonical_record(l, record), "unpacked bytes do not pack back to themselves");

  // Values -> bytes -> values: a value that packs comes back equal where its code holds it
  // exactly (integers, booleans, doubles, byte strings cut or padded), and the bytes are stable.
  std::vector<field_value> chosen;
  std::vector<char> code_of;
  std::string_view source = data.size() > l.size() ? data.substr(l.size()) : data;
  for (const layout_item& item : l.items()) {
    for (std::size_t n = 0; n < item.value_count(); ++n) {
      chosen.push_back(value_from(source, item.code));
      code_of.push_back(item.code);
    }
  }
  std::string out = "keep";
  try {
    layout_pack(l, chosen, out);
  } catch (const layout_error& e) {
    check(out == "keep", "a refused pack changed its output");
    check(e.value_index() < chosen.size(), "a refused pack names no value");
    return;
  }
  check(out.size() == 4 + l.size(), "pack gave a byte count other than the layout's size");
  const std::string_view record_out = std::string_view(out).substr(4);
  std::vector<field_value> back;
  layout_unpack(l, record_out, back);
  std::size_t s_index = 0;
  for (const layout_item& item : l.items()) {
    for (std::size_t n = 0; n < item.value_count(); ++n, ++s_index) {
      const field_value& was = chosen[s_index];
      const field_value& now = back[s_index];
      const char code = code_of[s_index];
      if (code == 's') {
        std::string expected = was.get<byte_string>().bytes;
        expected.resize(item.count, '\0');
        check(now.get<byte_string>().bytes == expected, "a byte string does not come back cut or padded");
      } else if (code == 'c') {
        check(now.get<byte_string>().bytes == was.get<byte_string>().bytes, "a byte does not come back");
      } else if (code == '?') {
        const bool truthy = was.is_string() || was.is_bytes() ? was.length() != 0 : !(was == field_value(0));
        check(now.get<bool>() == truthy, "a boolean does not come back as whether it is non-zero");
      } else if (code == 'd') {
        const double d = now.get<double>();
        if (const double* w = was.get_if<double>()) {
          check(d == *w || (d != d && *w != *w), "a double does not come back");
        } else if (const auto* i = was.get_if<std::int64_t>()) {
          check(d == static_cast<double>(*i), "an integer packed as a double does not come back");
        } else if (was.is_bool()) {
          check(now == was, "a boolean packed as a double does not come back");
        }
      } else if (code != 'e' && code != 'f') {
        check(now == was, "value " + std::to_string(s_index) + " does not come back");
      }
    }
  }
  std::string repacked;
  layout_pack(l, back, repacked);
  check(repacked == record_out, "packed values do not unpack and pack to the same bytes");
}

// ---- mod files, duplicates, merge ---------------------------------------------------------------

std::string sample_table() {
  struct section_rows {
    std::string name;
    std::uint32_t length;
    std::uint32_t crc;
    std::size_t count;
  };
  const std::vector<section_rows> sections = {
      {"Item", 24, 101, 3}, {"Stat", 20, 102, 2}, {"Pair", 18, 103, 1}, {"Wide", 16, 104, 1}};
  std::uint64_t offset = kTableHeaderSize + kDirectoryEntrySize * sections.size();
  std::string image(kTableMagic);
  append_fixed32(image, static_cast<std::uint32_t>(sections.size()));
  for (const section_rows& s : sections) {
    append_directory_entry(image, {s.name, s.crc, static_cast<std::uint32_t>(offset), s.length,
                                   static_cast<std::uint32_t>(s.count)});
    offset += s.length * s.count;
  }
  const std::uint64_t data_start = offset;
  std::string data;
  auto text = [&](std::string_view s) {
    const std::uint64_t at = data_start + data.size();
    data.append(s);
    data += '\0';
    return at;
  };
  auto array = [&](const std::vector<std::uint32_t>& elements, std::size_t width) {
    data.append((width - data.size() % width) % width, '\0');
    const std::uint64_t at = data_start + data.size();
    for (const std::uint32_t e : elements) {
      for (std::size_t k = 0; k < width; ++k) data += static_cast<char>((e >> (8 * k)) & 0xFF);
    }
    return at;
  };
  auto pack = [&image](std::string_view layout_text, std::vector<field_value> values) {
    layout_pack(layout(layout_text), values, image);
  };
  pack("<I I 2I H H i", {1, text("one"), array({1, 2}, 4), 2, array({7}, 2), 1, -5});
  pack("<I I 2I H H i", {2, text("two"), array({}, 4), 0, array({}, 2), 0, 0});
  pack("<I I 2I H H i", {3, text("three"), array({3}, 4), 1, array({8, 9}, 2), 2, 40000});
  pack(">q f e ? H 3x", {-1, 0.5, 1.5, true, 9});
  pack(">q f e ? H 3x", {-1, 2.25, -0.0, false, 10});
  pack("=hhBxd c 3s", {-2, 3, 250, 1e300, byte_string{"c"}, byte_string{"ab"}});
  pack("!QL2H", {std::uint64_t{1} << 63, text("wide"), array({65535}, 2), 1});
  return image + data;
}

namespace {

// Loaded before the fuzzed files: rows that the fuzzed ones can replace or collide with.
constexpr std::string_view kFirstModFile = R"({
  "Item": [{"id": 2, "name": "two again", "tags": [5], "small": [], "level": 3},
           {"id": 4, "name": "four", "tags": [], "small": [1, 2], "level": -3}],
  "Stat": [{"k": -1, "rate": 1, "half": 0.25, "flag": true, "level": 65535}],
  "Pair": []
})";

// Checks the merged Item section against the mod files: the game's rows (ids 1, 2, 3) keep their
// places, a mod row replaces the row of its id, the last mod row of an id wins, and new ids follow
// in the order they first appear.
void check_item_merge(const scratch_folder& folder, table_data& merged) {
  struct mod_item {
    field_value id;
    const json_object* row;
  };
  std::vector<field_value> documents;
  std::vector<mod_item> items;
  for (const std::string_view name : {"a.veshdlc.json", "b.veshdlc.json", "c.veshdlc.json"}) {
    json_parse_result parsed = parse_mod_json(folder.read(name));
    if (!parsed.value) continue;  // c is absent (b and c parsed, or the run would have stopped)
    documents.push_back(std::move(*parsed.value));
  }
  for (const field_value& document : documents) {
    const field_value* member = document.get<json_object>().find("Item");
    const auto* rows = member != nullptr ? member->get_if<value_list>() : nullptr;
    if (rows == nullptr) continue;  // absent, or an empty member of another kind
    for (const field_value& entry : *rows) {
      const json_object& row = entry.get<json_object>();
      const field_value& id = *row.find("id");
      auto it = std::find_if(items.begin(), items.end(), [&](const mod_item& i) { return i.id == id; });
      if (it != items.end()) {
        it->row = &row;
      } else {
        items.push_back({id, &row});
      }
    }
  }

  std::vector<field_value> expected_ids = {1, 2, 3};
  for (const mod_item& item : items) {
    if (std::find(expected_ids.begin(), expected_ids.end(), item.id) == expected_ids.end())
      expected_ids.push_back(item.id);
  }
  const table_section* section = merged.find("Item");
  check(section != nullptr && section->rows.size() == expected_ids.size(),
        "the merged Item section does not have one row per id");
  const char* const game_names[] = {"one", "two", "three"};
  for (std::size_t r = 0; r < expected_ids.size(); ++r) {
    const row& written = *section->rows[r];
    const std::string where = "merged Item row " + std::to_string(r);
    check(*written.find("id") == expected_ids[r], where + " has another id");
    auto it =
        std::find_if(items.begin(), items.end(), [&](const mod_item& i) { return i.id == expected_ids[r]; });
    if (it == items.end()) {
      check(*written.find("name") == field_value(game_names[r]), where + " is not the game's row");
      continue;
    }
    for (const std::string_view field : {"name", "tags", "small", "level"}) {
      check(*written.find(field) == *it->row->find(field),
            where + " does not hold the last mod row of its id in " + std::string(field));
    }
  }
}

}  // namespace

void mod_merge_input(std::string_view bytes) {
  static const scratch_folder folder("merge");
  static const std::string table = sample_table();
  static const bool prepared = (folder.write(kSchemaFileName, kCatalogue), folder.write(kTableName, table),
                                folder.write("a.veshdlc.json", kFirstModFile), true);
  (void)prepared;

  const std::size_t split = bytes.find('\0');
  folder.write("b.veshdlc.json", bytes.substr(0, split));
  if (split != std::string_view::npos) {
    folder.write("c.veshdlc.json", bytes.substr(split + 1));
  } else {
    folder.remove("c.veshdlc.json");
  }

  const run_outcome first = run_in(folder.path());
  const std::string backup = folder.read(kBackupName);  // none until a run gets to the table
  check(backup.empty() || backup == table, "the backup is not the game's table");
  if (!first.completed) {
    // The message names the file at fault; only the writer's message for an array in a field that
    // holds none has a fixed text without one.
    const bool named = first.output.find("b.veshdlc.json") != std::string::npos ||
                       first.output.find("c.veshdlc.json") != std::string::npos ||
                       first.output.find(kTableName) != std::string::npos ||
                       first.output.find("is not an array as expected") != std::string::npos;
    check(named, "a run stopped without naming the file at fault:\n" + first.output);
    return;
  }
  const std::string image = folder.read(kTableName);
  std::string output;

  check(reads_cleanly(folder.path(), kTableName, output,
                      [&](table_data& merged) { check_item_merge(folder, merged); }),
        "a merged table does not read again:\n" + output);

  // The same mod files give the same table and the same messages.
  const run_outcome second = run_in(folder.path());
  check(second.completed && second.output == first.output, "a second run spoke otherwise:\n" + second.output);
  check(folder.read(kTableName) == image, "a second run wrote another table");
}

// ---- mod-file loader ----------------------------------------------------------------------------

namespace {

// The fuzz catalogue, loaded once.
const schema_catalogue& fuzz_catalogue() {
  static const schema_catalogue catalogue = [] {
    schema_catalogue c;
    const json_parse_result parsed = parse_schema_json(kCatalogue);
    if (!parsed.value || c.load(*parsed.value)) throw std::logic_error("the fuzz catalogue does not load");
    return c;
  }();
  return catalogue;
}

// The sections a scan of sample_table() finds, and three more: one whose catalogue record has no
// schema, one whose schema cannot be used, and one the catalogue does not know.
const std::unordered_map<std::string, std::uint32_t>& fuzz_entry_lengths() {
  static const std::unordered_map<std::string, std::uint32_t> lengths = {
      {"Item", 24}, {"Stat", 20}, {"Pair", 18}, {"Wide", 16}, {"Empty", 8}, {"Bad", 4}, {"Other", 12}};
  return lengths;
}

// Values compared by their JSON text: kind, sign of zero and NaN included.
bool same_value(const field_value& a, const field_value& b) {
  return a.is_bool() == b.is_bool() && a.is_integer() == b.is_integer() && json_text(a) == json_text(b);
}

std::string row_text(const std::optional<std::size_t>& n) {
  return n ? std::to_string(*n) : std::string("none");
}

// Where two problems differ, or "" when they are the same.
std::string problem_difference(const problem& a, const problem& b) {
  auto differs = [](const char* what, const std::string& x, const std::string& y) {
    return x == y ? std::string() : std::string(what) + ": \"" + x + "\" against \"" + y + "\"\n";
  };
  std::string d = differs("file", a.file, b.file) + differs("section", a.section, b.section) +
                  differs("row", row_text(a.row), row_text(b.row)) +
                  differs("line", row_text(a.line), row_text(b.line)) +
                  differs("key", a.key.value_or("none"), b.key.value_or("none")) +
                  differs("field", a.field, b.field) + differs("detail", a.detail, b.detail) +
                  differs("value", a.value, b.value) + differs("fits", a.fits, b.fits);
  // And the installer's words for them.
  const console_words words_a = installer_words(a);
  const console_words words_b = installer_words(b);
  std::string lines_a;
  std::string lines_b;
  for (const std::string& l : words_a.lines) lines_a += l + "|";
  for (const std::string& l : words_b.lines) lines_b += l + "|";
  return d + differs("prompt", words_a.prompt, words_b.prompt) + differs("lines", lines_a, lines_b);
}

std::string problem_difference(const std::optional<problem>& a, const std::optional<problem>& b) {
  if (a.has_value() != b.has_value()) return a ? "a problem against none\n" : "no problem against one\n";
  return a ? problem_difference(*a, *b) : std::string();
}

// Where two lists of validated sections differ, or "" when they hold the same rows.
std::string sections_difference(const std::vector<mod_section>& a, const std::vector<mod_section>& b) {
  if (a.size() != b.size()) return std::to_string(a.size()) + " sections against " + std::to_string(b.size());
  for (std::size_t s = 0; s < a.size(); ++s) {
    const mod_section& x = a[s];
    const mod_section& y = b[s];
    const std::string where = "section " + std::to_string(s) + " (" + x.name + ")";
    if (x.name != y.name || x.schema != y.schema) return where + " has another name or schema";
    if (x.schema == nullptr) continue;
    if (x.rows.size() != y.rows.size()) return where + " has another number of rows";
    if (x.rows.names() != y.rows.names()) return where + " has other field names";
    for (std::size_t r = 0; r < x.rows.size(); ++r) {
      for (std::size_t f = 0; f < x.rows.names().size(); ++f) {
        const field_value vx = x.rows.value(r, f);
        const field_value vy = y.rows.value(r, f);
        if (!same_value(vx, vy)) {
          return where + " row " + std::to_string(r) + " field " + x.rows.names()[f] + ": " + json_text(vx) +
                 " against " + json_text(vy);
        }
      }
    }
  }
  return {};
}

// What validation makes of a parsed mod file, by its rules written out plainly: members in file
// order, empty ones skipped; each other one needs a section the scan found, a usable schema, an
// array of objects, rows with exactly the schema's names (the first row that has not: its first
// name the schema lacks, or else the first name it lacks), then values of the kinds the codes
// take (field by field in the schema's order, row by row).
struct model_verdict {
  bool accepted = true;
  bool whole_file = false;
  std::string section;
  std::optional<std::size_t> row;
  std::string field;
};

bool model_fits(const field_value& value, field_code code) {
  switch (code) {
    case field_code::number:
      return value.is_bool() || value.is_integer() || value.is_double();
    case field_code::text:
      return value.is_string();
    case field_code::array32:
    case field_code::array16:
      if (const auto* elements = value.get_if<value_list>()) {
        for (const field_value& e : *elements) {
          if (!e.is_integer() && !e.is_bool()) return false;
        }
        return true;
      }
      return false;
    case field_code::other:
      break;
  }
  return true;
}

model_verdict model_validation(const field_value& document) {
  model_verdict v;
  auto reject = [&v](const std::string& section, std::optional<std::size_t> row = std::nullopt,
                     const std::string& field = {}) {
    v.accepted = false;
    v.section = section;
    v.row = row;
    v.field = field;
    return v;
  };
  const auto* object = document.get_if<json_object>();
  if (object == nullptr) {
    v.accepted = false;
    v.whole_file = true;
    return v;
  }
  for (const object_member& member : object->members) {
    const field_value& value = member.value;
    if ((value.is_array() || value.is_object() || value.is_string()) && value.length() == 0) continue;
    const auto known = fuzz_entry_lengths().find(member.name);
    if (known == fuzz_entry_lengths().end()) return reject(member.name);
    const section_schema* schema = fuzz_catalogue().find(member.name, known->second);
    if (schema == nullptr || !schema->problem.empty() || !schema->key_problem.empty())
      return reject(member.name);
    const auto* rows = value.get_if<value_list>();
    if (rows == nullptr) return reject(member.name);
    for (std::size_t r = 0; r < rows->size(); ++r) {
      if (!(*rows)[r].is_object()) return reject(member.name, r);
    }
    const field_names& keys = schema->keys;
    for (std::size_t r = 0; r < rows->size(); ++r) {
      const json_object& row = (*rows)[r].get<json_object>();
      for (const object_member& m : row.members) {
        if (std::find(keys.begin(), keys.end(), m.name) == keys.end()) return reject(member.name, r, m.name);
      }
      for (const std::string& key : keys) {
        if (row.find(key) == nullptr) return reject(member.name, r, key);
      }
    }
    for (std::size_t i = 0; i < keys.size() && i < schema->codes.size(); ++i) {
      for (std::size_t r = 0; r < rows->size(); ++r) {
        if (!model_fits(*(*rows)[r].get<json_object>().find(keys[i]), schema->codes[i]))
          return reject(member.name, r, keys[i]);
      }
    }
  }
  return v;
}

constexpr std::string_view kModName = "m.veshdlc.json";

}  // namespace

void mod_loader_input(std::string_view bytes) {
  const std::string name(kModName);
  const schema_catalogue& catalogue = fuzz_catalogue();
  const mod_file_load load = load_mod_text(bytes, name, catalogue, fuzz_entry_lengths());

  json_parse_result parsed = parse_mod_json(bytes);
  check(load.syntax.has_value() == parsed.error.has_value(),
        "the loader and the parser disagree on whether a mod file parses");
  if (load.syntax) {
    check(load.syntax->description == parsed.error->description && load.syntax->line == parsed.error->line &&
              load.syntax->column == parsed.error->column &&
              load.syntax->character == parsed.error->character,
          "the loader places a syntax error elsewhere than the parser");
    return;
  }

  // The long way: the parsed document validated.
  const model_verdict model = model_validation(*parsed.value);
  field_value document = *parsed.value;
  const mod_validation reference = validate_mod_file(document, name, catalogue, fuzz_entry_lengths());
  check(reference.stop.has_value() == !model.accepted,
        std::string("validation ") + (model.accepted ? "refuses" : "accepts") +
            " a mod file that the model " + (model.accepted ? "accepts" : "refuses"));
  const std::optional<problem>& stop = load.validation.stop;
  check(stop.has_value() == !model.accepted,
        std::string("the loader ") + (model.accepted ? "refuses" : "accepts") +
            " a mod file that the model " + (model.accepted ? "accepts" : "refuses"));

  if (stop) {
    check(stop->file == name, "a mod file's problem does not name it");
    check(model.whole_file
              ? stop->section.empty() && !stop->row && stop->field.empty()
              : stop->section == model.section && stop->row == model.row && stop->field == model.field,
          "the loader's first problem is at section \"" + stop->section + "\" row " + row_text(stop->row) +
              " field \"" + stop->field + "\", the model's at \"" + model.section + "\" row " +
              row_text(model.row) + " field \"" + model.field + "\"");
    // Lines counted from 1, within the text; a line ends in LF, CR LF or a lone CR.
    std::size_t lines = 1;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (bytes[k] == '\n' || (bytes[k] == '\r' && (k + 1 == bytes.size() || bytes[k + 1] != '\n'))) ++lines;
    }
    check(!stop->line || (*stop->line >= 1 && *stop->line <= lines),
          "a problem is placed on line " + row_text(stop->line) + " of " + std::to_string(lines));
    // The validation's problem is the loader's, but for the line the loader adds.
    problem located = *reference.stop;
    located.line = stop->line;
    const std::string d = problem_difference(*stop, located);
    check(d.empty(), "the loader's problem is not validation's:\n" + d);
  } else {
    const std::string d = sections_difference(load.validation.sections, reference.sections);
    check(d.empty(), "the rows the loader took straight from the text are not validation's: " + d);
  }

  // Asking for every problem stops at the same one, lists it first, and accepts the same rows.
  const mod_file_load every =
      load_mod_text(bytes, name, catalogue, fuzz_entry_lengths(), problems_wanted::every);
  const std::string d = problem_difference(every.validation.stop, stop);
  check(d.empty(), "asking for every problem gives another stop:\n" + d);
  if (stop) {
    check(!every.validation.problems.empty() &&
              problem_difference(every.validation.problems.front(), *stop).empty(),
          "asking for every problem does not list the stop first");
  } else {
    check(every.validation.problems.empty(), "asking for every problem finds some in a file that has none");
    const std::string rows = sections_difference(every.validation.sections, load.validation.sections);
    check(rows.empty(), "asking for every problem gives other rows: " + rows);
  }
}

// ---- image builder ------------------------------------------------------------------------------

namespace {

// Puts the pieces of an image at their places, and hands out earlier pieces' buffers with their
// old bytes in them. Bytes no piece covered read '?'.
class piece_sink : public image_sink {
 public:
  std::string buffer() override {
    if (spare_.empty()) return std::string(13, '?');
    std::string b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void put(std::uint64_t offset, std::string&& piece) override {
    const auto at = static_cast<std::size_t>(offset);
    if (image.size() < at + piece.size()) image.resize(at + piece.size(), '?');
    piece.copy(image.data() + at, piece.size());
    placed_.emplace_back(offset, piece.size());
    spare_.push_back(std::move(piece));
  }

  // Whether the pieces cover the image once each, with no gap.
  bool tiled() {
    std::sort(placed_.begin(), placed_.end());
    std::uint64_t end = 0;
    for (const auto& [offset, size] : placed_) {
      if (offset != end) return false;
      end += size;
    }
    return end == image.size();
  }

  std::string image;

 private:
  std::vector<std::string> spare_;
  std::vector<std::pair<std::uint64_t, std::size_t>> placed_;
};

// The image sections of merged sections, with crc and entry length as a run takes them from the
// directory: the first crc of a name, the last entry length.
std::vector<image_section> sections_of(const table_read& read, const std::vector<merged_section>& merged) {
  std::unordered_map<std::string, std::uint32_t> crcs;
  std::unordered_map<std::string, std::uint32_t> lengths;
  for (const directory_entry& entry : read.entries) {
    crcs.try_emplace(entry.name, entry.crc);
    lengths[entry.name] = entry.entry_length;
  }
  std::vector<image_section> sections;
  for (const merged_section& m : merged) {
    sections.push_back({m.raw->name, crcs[m.raw->name], lengths[m.raw->name], m.raw->schema, &m});
  }
  return sections;
}

std::string same_read(const table_read& a, const table_read& b) {
  if (a.is_table != b.is_table) return "one reads as a table, the other not";
  std::string d = problem_difference(a.stop, b.stop);
  if (!d.empty()) return d;
  if (a.missing_schemas != b.missing_schemas) return "other sections without a schema";
  if (a.table.sections.size() != b.table.sections.size()) return "another number of sections";
  for (std::size_t s = 0; s < a.table.sections.size(); ++s) {
    const raw_section& x = a.table.sections[s];
    const raw_section& y = b.table.sections[s];
    if (x.name != y.name || x.schema != y.schema || x.count != y.count || x.entry_length != y.entry_length ||
        x.rows.data() != y.rows.data() || x.rows.size() != y.rows.size())
      return "section " + std::to_string(s) + " differs";
  }
  return {};
}

}  // namespace

void image_builder_input(std::string_view bytes) {
  const schema_catalogue& catalogue = fuzz_catalogue();
  if (bytes.size() < 2) return;
  const std::size_t mod_length =
      std::min<std::size_t>(static_cast<unsigned char>(bytes[0]) |
                                (static_cast<std::size_t>(static_cast<unsigned char>(bytes[1])) << 8),
                            bytes.size() - 2);
  const std::string_view mod_text = bytes.substr(2, mod_length);
  const std::string_view table = bytes.substr(2 + mod_length);

  // The mod file's rows, when it has any and loads.
  mod_row_map mods;
  if (!mod_text.empty()) {
    mod_file_load load = load_mod_text(mod_text, std::string(kModName), catalogue, fuzz_entry_lengths());
    if (!load.syntax && !load.validation.stop) {
      for (mod_section& section : load.validation.sections) {
        if (section.schema == nullptr || section.rows.empty()) continue;
        mods[section.name].add(std::move(section.rows));
      }
    }
  }

  const std::string backup_name = backup_name_of(kTableName);
  const table_read read = read_table_bytes(backup_name, table, catalogue, mods);
  // The rows found sound ahead of time are those a full read finds.
  const std::vector<section_check> sound = check_sections(table, catalogue);
  const table_read read_sound = read_table_bytes(backup_name, table, catalogue, mods, &sound);
  const std::string read_d = same_read(read, read_sound);
  check(read_d.empty(), "reading a table with its sound sections known gives another result: " + read_d);
  if (read.stop) {
    check(read.stop->file.find(kTableName) != std::string::npos, "a table's problem does not name it");
    return;
  }
  if (!read.is_table || !read.missing_schemas.empty()) return;

  const std::string name(kTableName);
  const std::vector<merged_section> merged = merge_table(read.table, mods);
  const std::vector<image_section> sections = sections_of(read, merged);
  std::string copied;
  const std::optional<problem> copied_problem = build_image(name, table, sections, copied);
  piece_sink pieces;
  const std::optional<problem> pieces_problem = build_image(name, table, sections, pieces);
  std::string encoded;
  const std::optional<problem> encoded_problem = build_image(name, table, sections, encoded, row_copy::never);

  std::string d = problem_difference(copied_problem, encoded_problem);
  check(d.empty(), "copying rows fails otherwise than decoding and encoding them:\n" + d);
  d = problem_difference(copied_problem, pieces_problem);
  check(d.empty(), "an image built in pieces fails otherwise than one built whole:\n" + d);
  if (copied_problem) {
    check(copied_problem->file.find(kTableName) != std::string::npos,
          "a problem writing a table does not name it");
  } else {
    check(copied == encoded, "copying rows gives other bytes than decoding and encoding them");
    check(pieces.image == copied, "an image built in pieces differs from one built whole");
    check(pieces.tiled(), "the pieces of an image overlap or leave a gap");
  }

  // The decoded view, merged and encoded as rows of their own: the way the tests read tables. A
  // section name that comes twice keeps only its first place there.
  std::vector<std::string> names;
  for (const raw_section& s : read.table.sections) names.push_back(s.name);
  std::sort(names.begin(), names.end());
  if (std::adjacent_find(names.begin(), names.end()) == names.end()) {
    table_data decoded = decode_table(read.table);
    merge_table(decoded, mods);
    std::vector<merged_section> rows(decoded.sections.size());
    std::vector<image_section> decoded_sections;
    for (std::size_t n = 0; n < decoded.sections.size(); ++n) {
      rows[n].merged = true;
      rows[n].decoded = decoded.sections[n].rows;
      decoded_sections.push_back({decoded.sections[n].name, sections[n].crc, sections[n].entry_length,
                                  decoded.sections[n].schema, &rows[n]});
    }
    std::string from_view;
    const std::optional<problem> view_problem = build_image(name, {}, decoded_sections, from_view);
    check(view_problem.has_value() == copied_problem.has_value(),
          "the decoded view's image fails where the table's does not, or the other way round");
    check(copied_problem || from_view == copied, "the decoded view gives another image than the table");
  }
  if (copied_problem) return;

  // What the builder wrote reads again, and rebuilt without mod rows it stays the same.
  const mod_row_map none;
  const table_read again = read_table_bytes(backup_name, copied, catalogue, none);
  check(again.is_table && !again.stop && again.missing_schemas.empty(),
        "an image the builder made does not read again" +
            (again.stop ? ": " + again.stop->detail : std::string()));
  const std::vector<merged_section> kept = merge_table(again.table, none);
  std::string rebuilt;
  check(!build_image(name, copied, sections_of(again, kept), rebuilt) && rebuilt == copied,
        "an image the builder made does not rebuild to itself");
}

// ---- veshdlc's commands -------------------------------------------------------------------------

namespace {

// Every file below a folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> folder_files(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    std::string bytes;
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      bytes = content.str();
    }
    files[fs::relative(entry.path(), folder).generic_string()] = std::move(bytes);
  }
  return files;
}

struct command_outcome {
  int status = -1;
  std::string out;
  std::string err;
};

command_outcome run_command(const fs::path& folder, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--folder", utf8_from_path(folder)});
  std::ostringstream out;
  std::ostringstream err;
  command_outcome outcome;
  std::string line;
  for (const std::string& a : arguments) line += " " + a;
  try {
    outcome.status = cli::run(arguments, out, err);
  } catch (const std::exception& e) {
    throw broken_invariant("veshdlc" + line + " threw: " + e.what());
  }
  outcome.out = out.str();
  outcome.err = err.str();
  check(outcome.status == 0 || outcome.status == 1,
        "veshdlc" + line + " ended with status " + std::to_string(outcome.status) + ":\n" + outcome.err);
  return outcome;
}

constexpr std::string_view kSecondTable = "t_shop.tbl";

// Empties the folder and lays in it what every command input starts from: the catalogue, the
// fixed table and the fixed mod file.
void lay_command_folder(const scratch_folder& folder) {
  static const std::string table = sample_table();
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder.path()))
    fs::remove_all(entry.path(), ec);
  folder.write(kSchemaFileName, kCatalogue);
  folder.write(kTableName, table);
  folder.write("a.veshdlc.json", kFirstModFile);
}

}  // namespace

void veshdlc_commands_input(std::string_view bytes) {
  static const scratch_folder folder("commands");

  // A fresh folder with the input's files.
  lay_command_folder(folder);
  const std::size_t split = bytes.find('\0');
  folder.write("b.veshdlc.json", bytes.substr(0, split));
  if (split != std::string_view::npos) folder.write(kSecondTable, bytes.substr(split + 1));

  const std::map<std::string, std::string> before = folder_files(folder.path());
  const fs::path& f = folder.path();
  // check --json every time; one more command, chosen by the input's length, to keep each input
  // cheap: the commands read the whole folder every time.
  const command_outcome checked = run_command(f, {"check", "--json"});
  check(checked.out.empty() || parse_mod_json(checked.out).value.has_value(),
        "check --json wrote what is not JSON:\n" + checked.out);
  check(!checked.out.empty() || (checked.status == 1 && !checked.err.empty()),
        "check --json wrote nothing and did not say why");
  switch (bytes.size() % 6) {
    case 0: {
      const command_outcome text = run_command(f, {"check"});
      check(text.status == checked.status, "check and check --json end with other statuses");
      break;
    }
    case 1: {
      // With --json, standard output holds JSON, or nothing when the folder cannot be read at all.
      const command_outcome planned = run_command(f, {"plan", "--json"});
      check(planned.status == checked.status, "check and plan --json end with other statuses");
      check(planned.out.empty() || parse_mod_json(planned.out).value.has_value(),
            "plan --json wrote what is not JSON:\n" + planned.out);
      break;
    }
    case 2:
    case 3: {
      // The fixed table whole, or the input's table's Item section.
      const command_outcome dump =
          split != std::string_view::npos && bytes.size() % 6 == 3
              ? run_command(f, {"dump", std::string(kSecondTable), "--section", "Item"})
              : run_command(f, {"dump", std::string(kTableName)});
      check(dump.status == 0 || !dump.err.empty(), "dump failed without saying why");
      if (dump.status == 0) {
        check(parse_mod_json(dump.out).value.has_value(), "dump wrote what is not JSON:\n" + dump.out);
      }
      break;
    }
    case 4:
      if (bytes.size() % 12 == 4) {
        run_command(f, {"tables", "--json"});
      } else {
        // Drafts of every section: JSON that loads as a catalogue, each record usable as it is.
        const command_outcome drafted = run_command(f, {"infer", "--all"});
        check(drafted.status == 0 || !drafted.err.empty(), "infer failed without saying why");
        if (drafted.status == 0) {
          const json_parse_result parsed = parse_schema_json(drafted.out);
          check(parsed.value.has_value(), "infer wrote what is not JSON:\n" + drafted.out);
          schema_catalogue drafts;
          check(!drafts.load(*parsed.value).has_value(), "infer's drafts do not load:\n" + drafted.out);
          for (const field_value& record : parsed.value->get<value_list>()) {
            const json_object& r = record.get<json_object>();
            const section_schema* schema =
                drafts.find(r.find("table_header")->get<std::string>(),
                            static_cast<std::uint32_t>(r.find("schema_length")->get<std::int64_t>()));
            check(schema != nullptr && schema->present && schema->problem.empty(),
                  "infer drafted a schema that cannot be used:\n" + drafted.out);
          }
        }
      }
      break;
    default:
      run_command(f, {"status"});
      break;
  }
  check(folder_files(f) == before, "a veshdlc command changed the folder");

  // The installer, in the same folder, stops exactly when check says it will.
  const run_outcome run = run_in(f);
  check(run.completed == (checked.status == 0),
        std::string("check ") + (checked.status == 0 ? "passes" : "fails") + " a folder where a run " +
            (run.completed ? "completes" : "stops") + ":\n" + checked.out + checked.err + "\nthe run:\n" +
            run.output);
}

}  // namespace veshdlc::fuzz

namespace veshdlc::fuzz {

void merge_patch_input(std::string_view bytes) {
  static const scratch_folder folder("merge");

  // A fresh folder with the input's two mod files and, when given, its table.
  lay_command_folder(folder);
  const std::size_t first = bytes.find('\0');
  folder.write("b.veshdlc.json", bytes.substr(0, first));
  if (first != std::string_view::npos) {
    const std::string_view rest = bytes.substr(first + 1);
    const std::size_t second = rest.find('\0');
    folder.write("c.veshdlc.json", rest.substr(0, second));
    if (second != std::string_view::npos) folder.write(kSecondTable, rest.substr(second + 1));
  }
  const fs::path& f = folder.path();
  const std::map<std::string, std::string> before = folder_files(f);
  const command_outcome merged = run_command(f, {"merge", "--json"});
  if (merged.status == 1) {
    // A run without the patch would stop: nothing is written, and check says the same.
    check(folder_files(f) == before, "merge changed the folder of a run that stops");
    check(run_command(f, {"check"}).status == 1, "merge stopped where check passes");
    return;
  }
  check(parse_mod_json(merged.out).value.has_value(), "merge --json wrote what is not JSON:\n" + merged.out);
  const std::map<std::string, std::string> with_patch = folder_files(f);
  check(with_patch.size() == before.size() + 1, "merge did not write exactly one file");
  // The patch never stops a run that would not stop without it: check passes, and so does a run.
  const command_outcome checked = run_command(f, {"check"});
  check(checked.status == 0, "the patch does not pass check:\n" + checked.out + checked.err);
  // A second merge with nothing changed writes the same bytes and changes no file.
  check(run_command(f, {"merge"}).status == 0, "a second merge failed");
  check(folder_files(f) == with_patch, "a second merge changed the folder");
  const run_outcome run = run_in(f);
  check(run.completed, "a run stops with the patch:\n" + run.output);
}

}  // namespace veshdlc::fuzz
