/*
 * Checks that the directory at the front of a table image survives a write and a read, and that
 * damaged images are refused in a defined way. Images are plain strings: header() gives the start,
 * then entries come from append_directory_entry or, where a test needs bytes of its own choosing,
 * from raw_entry. read_directory reports a foreign or cut file through its status, while a bad
 * name throws table_format_error.
 */
#include "format/table_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_order.hpp"

namespace veshdlc {
namespace {

// The count is not tied to the entries appended later, so a test can claim more than the image
// holds. The result is 8 bytes long.
std::string header(std::uint32_t count) {
  std::string out(kTableMagic);
  append_fixed32(out, count);
  return out;
}

// One directory entry written field by field, with the name field given raw.
std::string raw_entry(std::string_view name_field, std::uint32_t crc = 0, std::uint32_t start_offset = 0,
                      std::uint32_t entry_length = 0, std::uint32_t num_entries = 0) {
  std::string out(name_field);
  // Pads a short name with zeros, but would silently cut one longer than 64 bytes. Nothing checks
  // for UTF-8 here, which lets bad names in.
  out.resize(kSectionNameSize, '\0');
  append_fixed32(out, crc);
  append_fixed32(out, start_offset);
  append_fixed32(out, entry_length);
  append_fixed32(out, num_entries);
  return out;
}

// A table with two sections: "items" and a 64-byte name, followed by some row bytes.
std::string two_section_table() {
  // The offsets below follow from the sizes: 8 header bytes and two 80-byte entries end at 168,
  // and two 4-byte rows fill 168 to 175, so the next section starts at 176.
  std::string image = header(2);
  append_directory_entry(
      image, {.name = "items", .crc = 0xDEADBEEF, .start_offset = 168, .entry_length = 4, .num_entries = 2});
  append_directory_entry(
      image,
      {.name = std::string(64, 'n'), .crc = 1, .start_offset = 176, .entry_length = 0, .num_entries = 0});
  image += "rowsrows";
  return image;
}

TEST(TableDirectoryTest, EntryBytesAreLittleEndianAtFixedOffsets) {
  std::string image = "prefix";
  append_directory_entry(image, {.name = "abc",
                                 .crc = 0x11223344,
                                 .start_offset = 0x55667788,
                                 .entry_length = 0x01020304,
                                 .num_entries = 0x0A0B0C0D});
  ASSERT_EQ(image.size(), 6 + kDirectoryEntrySize);
  std::string expected = "prefix";
  expected += "abc";
  // Three name bytes and 61 zeros fill the 64-byte field, so the crc starts at byte 64 of the
  // entry.
  expected.append(61, '\0');
  expected += "\x44\x33\x22\x11\x88\x77\x66\x55\x04\x03\x02\x01\x0D\x0C\x0B\x0A";
  EXPECT_EQ(image, expected);
}

TEST(TableDirectoryTest, ReadsWhatWasWritten) {
  const std::string image = two_section_table();
  EXPECT_EQ(directory_end(image), 168u);
  const directory_read read = read_directory(image);
  ASSERT_EQ(read.status, directory_status::ok);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].name, "items");
  EXPECT_EQ(read.entries[0].crc, 0xDEADBEEFu);
  EXPECT_EQ(read.entries[0].start_offset, 168u);
  EXPECT_EQ(read.entries[0].entry_length, 4u);
  EXPECT_EQ(read.entries[0].num_entries, 2u);
  // A 64-byte name has no terminator; the next fields still land where they should.
  EXPECT_EQ(read.entries[1].name, std::string(64, 'n'));
  EXPECT_EQ(read.entries[1].crc, 1u);
  EXPECT_EQ(read.entries[1].start_offset, 176u);
}

TEST(TableDirectoryTest, EmptyTableHasNoSections) {
  const std::string image = header(0);
  ASSERT_EQ(image.size(), 8u);
  EXPECT_EQ(directory_end(image), 8u);
  const directory_read read = read_directory(image);
  EXPECT_EQ(read.status, directory_status::ok);
  EXPECT_TRUE(read.entries.empty());
}

TEST(TableDirectoryTest, EveryZeroByteIsDroppedFromNames) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {std::string_view("ab\0cd", 5), "abcd"},
      {std::string_view("\0\0ab", 4), "ab"},
      {std::string_view("a\0b\0c", 5), "abc"},
      {std::string_view("\0", 1), ""},
      {"", ""},
      // The pieces of a split character join up again: C3 00 A9 reads as U+00E9.
      {std::string_view("\xC3\0\xA9", 3), "\xC3\xA9"},
  };
  for (const auto& [field, name] : cases) {
    SCOPED_TRACE(std::string(name));
    // The image is a temporary that is gone after this statement, so the entries must hold their
    // own copy of the name bytes.
    const directory_read read = read_directory(header(1) + raw_entry(field));
    ASSERT_EQ(read.status, directory_status::ok);
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_EQ(read.entries[0].name, name);
  }
  // The y sits in the last byte of the field: a reader that stopped at the first zero after a
  // letter would return only x.
  std::string field(kSectionNameSize, '\0');
  field[5] = 'x';
  field[63] = 'y';
  EXPECT_EQ(read_directory(header(1) + raw_entry(field)).entries.at(0).name, "xy");
}

TEST(TableDirectoryTest, InvalidUtf8NameIsAnError) {
  // In order: a byte UTF-8 never uses, a two-byte character cut short, an overlong form of a
  // slash, the surrogate U+D800, and U+110000, just past the last code point. The message counts
  // entries from 0, so the bad second entry is number 1.
  const std::string_view bad_names[] = {"\xFF", "ok\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
  for (const std::string_view bad : bad_names) {
    const std::string image = header(2) + raw_entry("fine") + raw_entry(bad);
    try {
      read_directory(image);
      ADD_FAILURE() << "accepted a bad name";
    } catch (const table_format_error& e) {
      EXPECT_EQ(std::string(e.what()), "section name is not valid UTF-8 (directory entry 1)");
    }
  }
}

TEST(TableDirectoryTest, NotATable) {
  const std::string_view cases[] = {"", "#", "#TB", "#TBX\0\0\0\0", "xTBL\0\0\0\0", "#tbl\0\0\0\0", "TBL#"};
  for (const std::string_view bytes : cases) {
    SCOPED_TRACE(std::string(bytes));
    const directory_read read = read_directory(bytes);
    EXPECT_EQ(read.status, directory_status::not_a_table);
    EXPECT_TRUE(read.entries.empty());
  }
  // The literals above are measured up to their first zero byte, so this one arrives there as 4
  // bytes. The explicit length passes a full 8-byte header.
  EXPECT_EQ(read_directory(std::string_view("#TBX\0\0\0\0", 8)).status, directory_status::not_a_table);
}

TEST(TableDirectoryTest, EveryTruncationIsReportedNotRead) {
  const std::string image = two_section_table();
  const std::size_t end = static_cast<std::size_t>(directory_end(image));
  for (std::size_t n = 0; n < end; ++n) {
    SCOPED_TRACE(n);
    const directory_read read = read_directory(std::string_view(image).substr(0, n));
    // Below 4 bytes the magic itself is incomplete, so the file counts as foreign. At n = 88 the
    // first entry is whole, yet the result is still truncated and holds no entries.
    EXPECT_EQ(read.status,
              n < kTableMagic.size() ? directory_status::not_a_table : directory_status::truncated);
    EXPECT_TRUE(read.entries.empty());
  }
  // Exactly the header and directory is enough; the rows are not needed.
  const directory_read read = read_directory(std::string_view(image).substr(0, end));
  EXPECT_EQ(read.status, directory_status::ok);
  EXPECT_EQ(read.entries.size(), 2u);
}

TEST(TableDirectoryTest, HugeCountInATinyFileIsTruncated) {
  // The image is 92 bytes, enough for one entry but not two. The sum has to be done in 64 bits:
  // 0x03333334 * 80 is 2^32 + 64, which in 32 bits would wrap to 64 and seem to fit. The zero
  // capacity shows that no memory was reserved for the claimed count.
  for (const std::uint32_t count : {0xFFFFFFFFu, 0x80000000u, 0x03333334u, 2u}) {
    SCOPED_TRACE(count);
    const std::string image = header(count) + std::string(84, 'z');
    EXPECT_EQ(directory_end(image), 8 + 80 * static_cast<std::uint64_t>(count));
    const directory_read read = read_directory(image);
    EXPECT_EQ(read.status, directory_status::truncated);
    EXPECT_EQ(read.entries.capacity(), 0u);
  }
  EXPECT_EQ(directory_end(header(0xFFFFFFFFu)), 343597383608u);
}

TEST(TableDirectoryTest, NameFieldIsPaddedToSixtyFourBytes) {
  EXPECT_EQ(return_64_len_str(""), std::string(64, '\0'));
  EXPECT_EQ(return_64_len_str("abc"), "abc" + std::string(61, '\0'));
  EXPECT_EQ(return_64_len_str(std::string(63, 'a')), std::string(63, 'a') + '\0');
  EXPECT_EQ(return_64_len_str(std::string(64, 'a')), std::string(64, 'a'));
  // The limit is in bytes of UTF-8, not in characters.
  std::string accents;
  for (int i = 0; i < 32; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(return_64_len_str(accents), accents);
  EXPECT_THROW(return_64_len_str(accents + "x"), table_format_error);
}

TEST(TableDirectoryTest, LongNameIsAnErrorNamingTheSection) {
  const std::string name = std::string(60, 'a') + "bcdef";  // 65 bytes
  try {
    return_64_len_str(name);
    ADD_FAILURE() << "accepted a 65-byte name";
  } catch (const table_format_error& e) {
    EXPECT_EQ(std::string(e.what()), "section name '" + name + "' is longer than 64 bytes");
  }
  std::string image = header(1);
  // The name is checked before anything is appended, so a failed call leaves the image as it was,
  // with no half-written entry.
  EXPECT_THROW(append_directory_entry(image, {.name = name}), table_format_error);
  EXPECT_EQ(image, header(1));
}

}  // namespace
}  // namespace veshdlc
