// The table container.
//
//   offset          size      content
//   0               4         magic "#TBL"
//   4               4         section count N (u32)
//   8               80 * N    section directory
//   8 + 80 * N      ...       row areas (where each entry's start_offset says)
//   after the rows  ...       data2 area: zero-terminated strings and arrays the rows point to
//
// Directory entry (80 bytes):
//   0   64  name, UTF-8, padded with zero bytes (every zero byte is dropped when reading)
//   64  4   crc (u32)          72  4   entry_length (u32)
//   68  4   start_offset (u32) 76  4   num_entries (u32)
//
// Every integer is little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veshdlc {

constexpr std::string_view kTableMagic = "#TBL";
constexpr std::size_t kTableHeaderSize = 8;
constexpr std::size_t kDirectoryEntrySize = 80;
constexpr std::size_t kSectionNameSize = 64;

struct directory_entry {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t start_offset = 0;
  std::uint32_t entry_length = 0;
  std::uint32_t num_entries = 0;
};

// A container problem; the description says what is wrong, callers add the file.
class table_format_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class directory_status {
  ok,           // entries holds the whole directory
  not_a_table,  // the bytes do not begin with "#TBL" (or are shorter than 4)
  truncated,    // "#TBL", but the bytes end inside the count or the directory
};

struct directory_read {
  directory_status status = directory_status::not_a_table;
  std::vector<directory_entry> entries;
};

// Reads magic, count and directory from the beginning of a file's bytes (the whole file or just
// its first 8 + 80 * N bytes). Throws table_format_error when a name is not valid UTF-8.
directory_read read_directory(std::string_view bytes);

// The number of bytes the header and directory take, from the first 8 bytes of a table.
// REQUIRES: bytes holds at least kTableHeaderSize bytes.
std::uint64_t directory_end(std::string_view bytes);

// The 64-byte name field; throws table_format_error naming the section when the name's UTF-8 form
// is longer than 64 bytes.
std::string return_64_len_str(std::string_view name);

// Appends one 80-byte directory entry to image.
void append_directory_entry(std::string& image, const directory_entry& entry);

}  // namespace veshdlc
