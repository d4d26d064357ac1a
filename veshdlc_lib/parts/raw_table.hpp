// A table as the reader leaves it: every row checked against its schema, none decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/schema_catalogue.hpp"

namespace veshdlc {

// A section as it lies in a table file, every row checked but none decoded: the writer re-encodes
// such rows straight from the file's bytes. The bytes belong to whoever read the file.
struct raw_section {
  std::string name;
  const section_schema* schema = nullptr;
  std::string_view rows;  // count rows of entry_length bytes each
  std::uint32_t count = 0;
  std::uint32_t entry_length = 0;
  // Whether the strings and arrays of the rows lie in the file one after another, in the order of
  // the rows and of their fields, each array after the fewest zero bytes that align it counted
  // from data_start: as encoding the rows lays them out. Their bytes can then be copied in runs.
  bool contiguous = false;
  std::uint64_t data_start = 0;  // where the file's data area starts: after the last row

  std::string_view row_bytes(std::uint32_t index) const {
    return rows.substr(static_cast<std::size_t>(index) * entry_length, entry_length);
  }
};

struct raw_table {
  std::string_view file;  // the whole file: strings and arrays are found by absolute offset
  std::vector<raw_section> sections;
};

}  // namespace veshdlc
