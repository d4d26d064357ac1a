// Table files whose true schemas are known, for measuring schema drafts against them: random
// sections laid out as games lay them out (pad bytes, unaligned fields, offsets and counts of every
// width, data before the rows and between them, strings shared between rows or pointing inside
// other strings, empty strings, empty arrays with junk offsets, bytes nothing points at), written
// byte by byte here, without the library's encoder.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "format/field_value.hpp"

namespace veshdlc::testing {

// A string or array field of a schema, by where its bytes lie in the row.
struct pointer_field {
  char kind = 't';                   // 't', 'a' or 'b'
  std::uint32_t position = 0;        // first byte of the offset
  std::uint32_t width = 0;           // bytes of the offset
  std::uint32_t count_position = 0;  // arrays: first byte of the count
  std::uint32_t count_width = 0;     // arrays: bytes of the count

  friend auto operator<=>(const pointer_field&, const pointer_field&) = default;
};

// The schema a section was written with.
struct truth_schema {
  std::string section;
  std::uint32_t entry_length = 0;
  std::string layout;  // "<..." of entry_length bytes
  std::string values;  // one kind per key
  std::vector<std::string> keys;
  std::vector<pointer_field> pointers;  // its t, a and b fields, in row order
  std::uint64_t rows = 0;               // over every file where it occurs
};

// Catalogue records for the schemas, as the catalogue file holds them.
field_value truth_catalogue(const std::vector<truth_schema>& schemas);

// ---- Assembling a table file from rows that point at data by reference ----

// Bytes of a row: literal bytes, or (target >= 0) the absolute offset of data piece `target`
// plus delta, little-endian in width bytes.
struct row_piece {
  std::string bytes;
  int target = -1;
  std::uint32_t delta = 0;
  std::uint32_t width = 0;
};

// Bytes of the data area. Region r lies after the r-th block of rows in file order (region 0:
// after the directory, before any row); region -1 is the end of the file. align > 1 puts zero
// bytes before the piece up to a multiple of align.
struct data_piece {
  std::string bytes;
  int region = -1;
  std::uint32_t align = 1;
};

struct planned_section {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t entry_length = 0;
  std::vector<std::vector<row_piece>> rows;  // each row's pieces, entry_length bytes together
};

struct planned_file {
  std::vector<planned_section> sections;  // in directory order
  std::vector<std::size_t> row_order;     // the order of the row blocks in the file; empty: directory order
  std::vector<data_piece> data;
};

// The file's bytes, or nothing when an offset does not fit its width.
std::optional<std::string> assemble_file(const planned_file& file);

// ---- Random games ----

struct generated_file {
  std::string name;  // one of the installer's table names
  std::string bytes;
};

// The tables of one game and the true schemas of their sections.
struct generated_game {
  std::vector<generated_file> files;
  std::vector<truth_schema> truth;  // one per (section, entry length)
};

// A game of 2 to 6 table files, whose sections come from a pool of a few schemas, so that the
// same section occurs in several files now and then.
generated_game generate_game(std::mt19937& rng);

}  // namespace veshdlc::testing
