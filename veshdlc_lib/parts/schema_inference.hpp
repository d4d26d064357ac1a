// Drafts of section schemas, inferred from the tables' own bytes, for a game whose catalogue nobody
// wrote yet.
//
// A table's rows point by absolute offsets at what they hold: a string field is a word that, in
// every row, points outside the header, the directory and every section's rows at a zero-terminated
// UTF-8 string; an array field is an offset word followed by a count word whose arrays of 32- or
// 16-bit elements lie outside those areas (any offset where the count is 0). Everything else in a
// row is taken as unsigned numbers, so that a draft always reads and writes a row's bytes unchanged.
//
// Offsets may point anywhere outside those areas (also before the rows), unaligned, at a string
// another row uses too or inside one; bytes nothing points at occur. Among the fields that fit
// every row, a draft keeps the set that accounts for most of the data area and whose strings and
// arrays do not cut into each other; how much of the data area it accounts for is its evidence.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/field_value.hpp"
#include "parts/problem.hpp"

namespace veshdlc {

// One table file's whole bytes, and its name as messages give it.
struct inference_table {
  std::string name;
  std::string_view bytes;
};

struct draft_field {
  std::string name;                   // says kind and byte position: u32_0, text_8, array_12
  char kind = 'n';                    // 'n', 't', 'a' (32-bit elements) or 'b' (16-bit elements)
  std::uint32_t position = 0;         // first byte of the value, or of the array's offset
  std::uint32_t width = 0;            // bytes of the value, or of the array's offset
  std::uint32_t count_position = 0;   // arrays: first byte of the count
  std::uint32_t count_width = 0;      // arrays: bytes of the count
  bool width_guessed = false;         // the rows fit another width as well
  bool signed_guessed = false;        // numbers: taken as signed, as their values suggest
  std::uint32_t narrowest_width = 0;  // strings and arrays: the narrowest offset the rows fit
};

enum class draft_confidence { low, medium, high };

struct section_draft {
  std::string section;
  std::uint32_t entry_length = 0;
  std::vector<draft_field> fields;  // in row order
  std::string layout;               // "<..." with exactly entry_length bytes
  std::optional<std::string> primary_key;
  std::vector<std::string> key_pair;  // where no field alone differs in every row but these two do

  // The evidence.
  draft_confidence confidence = draft_confidence::low;
  std::vector<std::string> files;  // where the pair occurs, in the order given
  std::uint64_t rows = 0;          // over those files
  // Over the data areas of those files (bytes outside header, directory and rows): how many bytes,
  // how many the strings and arrays of every draft in those files account for, how many of the
  // rest are the zero bytes that align an array, and what remains.
  std::uint64_t data_bytes = 0;
  std::uint64_t explained_bytes = 0;
  std::uint64_t alignment_bytes = 0;
  std::uint64_t unexplained_bytes = 0;
  // Why a chosen field may be wrong, or a field missed: a draft with doubts is not of high
  // confidence. Also in notes.
  std::vector<std::string> doubts;
  std::vector<std::string> notes;  // why the confidence is not high, and other remarks
};

struct schema_inference {
  std::vector<section_draft> drafts;  // one per (section, entry length), in the order they first occur
  // Tables that cannot be read, sections whose rows cannot be explained; each names its file and,
  // where it applies, its section.
  std::vector<problem> problems;
};

// Drafts a schema for every (section name, entry length) of the tables for which wanted says yes,
// from every table where the pair occurs. Sections that are not wanted are still inferred, for the
// evidence of the others, but not returned.
schema_inference infer_schemas(
    const std::vector<inference_table>& tables,
    const std::function<bool(const std::string& section, std::uint32_t entry_length)>& wanted);

// The drafts as the catalogue file holds records, each with an extra member "inference" that
// holds its evidence (catalogue readers ignore members they do not know).
field_value draft_catalogue(const std::vector<section_draft>& drafts);

const char* confidence_name(draft_confidence confidence);

}  // namespace veshdlc
