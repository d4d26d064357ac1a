/*
 * Converts between the bytes at the start of a table and directory_entry values. Reading tests the
 * magic first, then the length, and decodes the fixed-size entries only when the whole directory
 * is present, so a short file is reported by status, while a badly encoded name throws. Writing
 * appends one entry at a time; the magic and the count are left to the caller.
 */
#include "format/table_format.hpp"

#include <cassert>

#include "base/byte_order.hpp"
#include "base/utf8.hpp"

namespace veshdlc {

namespace {

// Offsets inside one directory entry.
constexpr std::size_t kCrcOffset = 64;
constexpr std::size_t kStartOffsetOffset = 68;
constexpr std::size_t kEntryLengthOffset = 72;
constexpr std::size_t kNumEntriesOffset = 76;

// These tie the offsets above to the sizes in the header: the last field ends at 76 + 4 = 80, so
// changing one side alone stops the build.
static_assert(kSectionNameSize == kCrcOffset);
static_assert(kNumEntriesOffset + 4 == kDirectoryEntrySize);
static_assert(kTableHeaderSize == kTableMagic.size() + 4);

// REQUIRES: entry points at kDirectoryEntrySize readable bytes.
directory_entry decode_entry(const char* entry, std::size_t index) {
  directory_entry out;
  out.name.reserve(kSectionNameSize);
  for (std::size_t k = 0; k < kSectionNameSize; ++k) {
    // A zero byte is skipped, not taken as the end, so a field holding "ab", a zero and "c" reads
    // as "abc".
    if (entry[k] != '\0') out.name += entry[k];
  }
  if (!is_valid_utf8(out.name)) {
    throw table_format_error("section name is not valid UTF-8 (directory entry " + std::to_string(index) +
                             ")");
  }
  out.crc = decode_fixed32(entry + kCrcOffset);
  out.start_offset = decode_fixed32(entry + kStartOffsetOffset);
  out.entry_length = decode_fixed32(entry + kEntryLengthOffset);
  out.num_entries = decode_fixed32(entry + kNumEntriesOffset);
  return out;
}

}  // namespace

directory_read read_directory(std::string_view bytes) {
  directory_read result;
  if (bytes.size() < kTableMagic.size() || bytes.substr(0, kTableMagic.size()) != kTableMagic) {
    result.status = directory_status::not_a_table;
    return result;
  }
  // The order matters: directory_end reads the count and needs 8 bytes, which the first test
  // ensures. With a count of 2 the directory ends at 8 + 160 = 168, so 167 bytes are truncated.
  if (bytes.size() < kTableHeaderSize || directory_end(bytes) > bytes.size()) {
    result.status = directory_status::truncated;
    return result;
  }
  // The whole directory is present, so the count is bounded by the bytes we hold.
  const std::uint32_t count = decode_fixed32(bytes.data() + kTableMagic.size());
  result.entries.reserve(count);
  const char* entry = bytes.data() + kTableHeaderSize;
  for (std::uint32_t i = 0; i < count; ++i, entry += kDirectoryEntrySize) {
    result.entries.push_back(decode_entry(entry, i));
  }
  result.status = directory_status::ok;
  return result;
}

std::uint64_t directory_end(std::string_view bytes) {
  assert(bytes.size() >= kTableHeaderSize);
  // The count is widened to 64 bits before the multiplication, since 80 times a large 32-bit count
  // does not fit in 32 bits.
  const std::uint64_t count = decode_fixed32(bytes.data() + kTableMagic.size());
  return kTableHeaderSize + kDirectoryEntrySize * count;
}

std::string return_64_len_str(std::string_view name) {
  if (name.size() > kSectionNameSize) {
    std::string message = "section name '";
    message.append(name);
    message += "' is longer than ";
    message += std::to_string(kSectionNameSize);
    message += " bytes";
    throw table_format_error(message);
  }
  std::string field(name);
  // Padding fills whatever is left, so a name of exactly 64 bytes has no zero byte after it.
  field.resize(kSectionNameSize, '\0');
  return field;
}

void append_directory_entry(std::string& image, const directory_entry& entry) {
  const std::string name = return_64_len_str(entry.name);  // may throw; image is untouched then
  const std::size_t start = image.size();
  image += name;
  append_fixed32(image, entry.crc);
  append_fixed32(image, entry.start_offset);
  append_fixed32(image, entry.entry_length);
  append_fixed32(image, entry.num_entries);
  assert(image.size() == start + kDirectoryEntrySize);
  (void)start;
}

}  // namespace veshdlc
