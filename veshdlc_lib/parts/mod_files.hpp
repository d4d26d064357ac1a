// Mod files: finding them, and turning one file's parsed document into validated rows per section.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "format/field_value.hpp"
#include "format/json_reader.hpp"
#include "format/schema_catalogue.hpp"
#include "parts/decoded_table.hpp"
#include "parts/mod_rows.hpp"
#include "parts/problem.hpp"

namespace veshdlc {

// The mod files in the folder itself, sorted by code point (UTF-8 byte order).
std::vector<std::string> list_mod_files(const std::filesystem::path& folder);

// The two decoding messages of a JSON file that does not parse, and the pause that ends the run.
problem decoding_problem(const std::string& file, const json_syntax_error& error);

// What validating one mod file gave: its members in file order, each with its rows in the
// schema's field order, or the first problem that stops the run.
struct mod_validation {
  std::vector<mod_section> sections;
  std::optional<problem> stop;
  // With problems_wanted::every, every problem found, the stop first; a section with problems then
  // holds its sound rows only (each with its place in the file), and a member that is not a section
  // of rows is left out.
  std::vector<problem> problems;
};

enum class problems_wanted {
  first,  // the one that stops the run
  every,  // all that can be told apart, for an author to mend at once
};

// Validates a parsed mod file named json_name, taking the values out of the document. Every
// member that is not empty needs a section the scan found (entry_lengths, by name) and the
// catalogue's schema for it; its rows must hold exactly the schema's field names, and values of
// the kinds the type codes ask for.
// A problem's detail says what is wrong with the section, row or field it names, and its fits,
// when there is one, what would do (for a misspelt name, the nearest known one).
mod_validation validate_mod_file(field_value& document, const std::string& json_name,
                                 const schema_catalogue& catalogue,
                                 const std::unordered_map<std::string, std::uint32_t>& entry_lengths,
                                 problems_wanted wanted = problems_wanted::first);

// What loading one mod file's text gave: a syntax error, or the validation of what it holds.
struct mod_file_load {
  std::optional<json_syntax_error> syntax;
  mod_validation validation;
};

// parse_mod_json and validate_mod_file in one: a file whose rows all hold exactly their schema's
// fields, with values of the right kinds, becomes rows as it is parsed, without building the
// document; anything else is parsed again and validated the long way, which names the problem.
// Each problem of the validation gets the line of what it names.
mod_file_load load_mod_text(std::string_view bytes, const std::string& json_name,
                            const schema_catalogue& catalogue,
                            const std::unordered_map<std::string, std::uint32_t>& entry_lengths,
                            problems_wanted wanted = problems_wanted::first);

// Sets the line of each problem that names a section of the mod file `text` (and a row and
// field in it), as parsing the text finds them.
void locate_problems(std::string_view text, std::vector<problem>& problems);

// A mod file read and loaded, perhaps ahead of its turn.
struct loaded_mod_file {
  std::string name;
  // Not read ahead (a pipe or a device, which may block): it is read when its turn comes.
  bool deferred = false;
  std::optional<std::string> read_error;  // why the file could not be read
  mod_file_load load;
};

// Reads the file into bytes, whose memory is reused, and loads it.
loaded_mod_file read_mod_file(std::string name, const std::filesystem::path& path, std::string& bytes,
                              const schema_catalogue& catalogue,
                              const std::unordered_map<std::string, std::uint32_t>& entry_lengths,
                              problems_wanted wanted = problems_wanted::first);

}  // namespace veshdlc
