// Shared helpers for tests: temporary game folders, hand-built table files, and whole runs of the
// tool in-process on string streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace veshdlc::testing {

// A fresh folder under the system's temporary folder, removed with everything in it afterwards.
class temp_folder {
 public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const;

  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// Little-endian encoders written independently of the library's own.
std::string le16(std::uint16_t v);
std::string le32(std::uint32_t v);

// One directory entry of a hand-built table.
struct entry_spec {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t start_offset = 0;
  std::uint32_t entry_length = 0;
  std::uint32_t num_entries = 0;
};

// "#TBL", the count, the entries, then body (rows and data area) as given.
std::string table_bytes(const std::vector<entry_spec>& entries, std::string_view body);

struct run_result {
  int status = 0;
  std::string output;
};

// Runs the tool's whole sequence on folder (schema file "veshdlc_schema.json" inside it), with
// input on standard input. Status 0 after a complete run, 1 after an abort.
run_result run_tool(const std::filesystem::path& folder, std::string_view input = std::string(50, '\n'));

}  // namespace veshdlc::testing
