// Entry points of the fuzz targets: each takes one input of arbitrary bytes and drives the library
// with it as a run would. Bad input is expected to end in a message and run_aborted, which these
// functions accept; anything else that goes wrong (a broken round trip, a table the tool writes
// but cannot read back, two runs that disagree) throws broken_invariant. Memory faults and
// undefined behaviour are left to the sanitizers.
//
// The fuzzers call them from LLVMFuzzerTestOneInput; tests/reliability/fuzz_regressions_test.cpp replays the
// committed corpora and regression inputs through the same functions.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace veshdlc::fuzz {

class broken_invariant : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// The input is a table file. It is scanned, read with a catalogue that uses every type code and
// several layout codes, and, when it reads, rewritten twice: the second image must equal the first.
void table_reader_input(std::string_view bytes);

// The input is a mod file and a schema file. A mod file that parses must give back the same value
// once written as JSON and parsed again; a schema file that parses is loaded as a catalogue.
void json_readers_input(std::string_view bytes);

// The input is a layout string, a line end, then bytes. Bytes unpacked and packed again come back
// unchanged but for what the layout does not keep (pad bytes, booleans other than 0 and 1, the
// quiet bit of a single-precision NaN); values built from the bytes pack either to an error or to
// bytes that unpack to the same values.
void layout_input(std::string_view bytes);

// The input is one mod file, or two separated by a zero byte, loaded after a fixed mod file into a
// folder with a fixed table: validation, duplicate warnings, merge and write. A complete run must
// leave a table that reads again, and a second run must give the same table and messages.
void mod_merge_input(std::string_view bytes);

// The input is a mod file's text, loaded as a run loads it (load_mod_text) against the fuzz
// catalogue. Rows the loader takes straight from the text must be those that validating the parsed
// document gives; whether the file is accepted, and its first problem (section, row and field),
// must be what a small model of validation says; asking for every problem must give the same stop.
void mod_loader_input(std::string_view bytes);

// The input is a mod file's length (two bytes, little-endian), the mod file, then a table file.
// The table is read, the mod rows merged in and the image built four ways: copying rows where
// exact, to a string and in pieces, decoding and encoding every row, and from the decoded view.
// All must give the same bytes or the same problem, and an image must read again and rebuild to
// itself.
void image_builder_input(std::string_view bytes);

// The input is a mod file, or a mod file, a zero byte and a table file, put in a game folder with
// the fuzz catalogue, a fixed table and a fixed mod file. veshdlc's dump, tables, check, plan and
// status must end with status 0 or 1 and leave every file as it was; check and plan must agree,
// and say 1 exactly when a run of the installer in that folder stops.
void veshdlc_commands_input(std::string_view bytes);

// The input is a plan: pieces separated by zero bytes, each a table, a section, a mod row (its key,
// mod file, overridden file and changed fields and values), a stop or an out-of-date patch; its
// first byte chooses a page that holds its rows in the markup or, past two rows, as script data.
// The page must be valid UTF-8, hold only elements the writer makes, with quoted attribute values,
// script data that is JSON without '<', and one row element and one `.changed` element per row and
// change while the rows are in the markup.
void plan_page_input(std::string_view bytes);

// The input is one mod file, or two separated by a zero byte, then perhaps a zero byte and a table
// file, in the folder of veshdlc_commands_input. veshdlc merge either stops, writing nothing, where
// check says a run stops, or writes one patch that passes check, that a run completes with, and
// that a second merge leaves as it is.
void merge_patch_input(std::string_view bytes);

// The fixed table of mod_merge_input, and a seed of table_reader_input: rows in the sections Item,
// Stat, Pair and Wide of the fuzz catalogue, with strings and arrays in its data area.
std::string sample_table();

}  // namespace veshdlc::fuzz
