/*
 * Gives tests a uniquely named folder that deletes itself, builders for table files and an
 * in-process run of the tool. A test writes a schema and tables into a temp_folder, passes its
 * path to run_tool and reads the files back to compare. run_tool feeds the console from one
 * string, gathers its output in another and turns a run_aborted exception into status 1.
 */
#include "test_support.hpp"

#include <fstream>
#include <random>
#include <sstream>

#include "console.hpp"
#include "paths.hpp"
#include "vesh_tables.hpp"

namespace veshdlc::testing {

temp_folder::temp_folder() {
  std::random_device seed;
  std::mt19937_64 random(seed());
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  // An existing folder makes create_directory return false, so another number is drawn and two
  // tests never share a folder.
  do {
    path_ = base / ("veshdlc-test-" + std::to_string(random()));
  } while (!std::filesystem::create_directory(path_));
}

temp_folder::~temp_folder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path temp_folder::operator/(std::string_view name) const {
  return path_ / path_from_utf8(name);
}

void temp_folder::write(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path target = *this / name;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string temp_folder::read(std::string_view name) const {
  std::ifstream in(*this / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool temp_folder::exists(std::string_view name) const {
  return std::filesystem::exists(*this / name);
}

std::string le16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::string table_bytes(const std::vector<entry_spec>& entries, std::string_view body) {
  std::string out = "#TBL" + le32(static_cast<std::uint32_t>(entries.size()));
  for (const entry_spec& e : entries) {
    std::string name = e.name;
    // The fixed 64 bytes plus four numbers make an entry 80 bytes long. After the 8-byte header,
    // the body of a five-entry table therefore starts at 408.
    name.resize(64, '\0');
    out += name + le32(e.crc) + le32(e.start_offset) + le32(e.entry_length) + le32(e.num_entries);
  }
  out += body;
  return out;
}

run_result run_tool(const std::filesystem::path& folder, std::string_view input) {
  std::istringstream in{std::string(input)};
  std::ostringstream out;
  console con(in, out);
  run_result result;
  try {
    vesh_tables tables(folder, folder / kSchemaFileName, con);
    tables.run();
  } catch (const run_aborted&) {
    result.status = 1;
  }
  // Read after the catch, so an aborted run still returns what it printed.
  result.output = out.str();
  return result;
}

}  // namespace veshdlc::testing
