// Building a table's file image: header and directory, every row packed by its section's layout,
// and a fresh data area holding the strings and arrays the rows point at by absolute offset.
//
// A row of the backup is copied, with only its offsets and counts packed anew, wherever that gives
// the bytes that decoding and encoding it would give; elsewhere (pad bytes, '?' values above 1,
// signalling NaNs, layouts whose values have no fixed places) it takes that longer way. Where a
// section's strings and arrays lie as encoding lays them out (raw_section::contiguous), those of
// a run of copied rows are copied at once as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/schema_catalogue.hpp"
#include "parts/merged_table.hpp"
#include "parts/problem.hpp"

namespace veshdlc {

// One section of the image: what its directory entry says and the rows written in it.
struct image_section {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t entry_length = 0;
  // Needed only when the section has rows; it must then have a usable layout.
  const section_schema* schema = nullptr;
  const merged_section* rows = nullptr;  // backup rows are rows->raw's, in `backup`
};

enum class row_copy {
  where_exact,  // copy backup rows wherever that gives the bytes decoding and encoding would
  never,        // decode and encode every row: the reference the copy is measured against
};

// Where an image goes as it is built: in pieces, each at its offset in the file. Together the
// pieces cover the image once, with no gap. They come in no fixed order: the rows' pieces from the
// first row on and the data area's from its start on, as each fills.
class image_sink {
 public:
  virtual ~image_sink() = default;
  // A buffer to fill (its contents and size are of no meaning), perhaps one given back by put.
  virtual std::string buffer() = 0;
  // The piece of the image that starts at offset.
  virtual void put(std::uint64_t offset, std::string&& piece) = 0;
};

// Builds the image of table_name (as messages name it) into `out`. On a problem, what was put
// so far is not an image.
std::optional<problem> build_image(const std::string& table_name, std::string_view backup,
                                   const std::vector<image_section>& sections, image_sink& out,
                                   row_copy copy = row_copy::where_exact);

// The same into one string. On a problem, image holds unspecified bytes.
std::optional<problem> build_image(const std::string& table_name, std::string_view backup,
                                   const std::vector<image_section>& sections, std::string& image,
                                   row_copy copy = row_copy::where_exact);

// The problem the writer meets with a mod row's own values (a value its layout code cannot hold,
// an array where the code takes none), named as at row `index` of section `section` in
// table_name; nothing when the row's values can be written. Offsets and counts, which depend on
// the rest of the table, are not judged. REQUIRES: the schema is usable.
std::optional<problem> mod_row_problem(const std::string& table_name, const std::string& section,
                                       std::size_t index, const mod_row& r, const section_schema& schema);

}  // namespace veshdlc
