// A problem a run meets, as the part that met it describes it: its kind, how grave it is, where it
// lies, what is wrong, and the lines the installer's console shows for it (with the pause that
// follows them). The parts return problems; the run reports them to its observers, and each
// observer says them its own way. Nothing decides anything from a problem's text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "format/field_value.hpp"

namespace veshdlc {

// An error stops a run; a warning is said and the run goes on.
enum class severity { error, warning, note };

enum class problem_kind {
  other,
  cannot_read,      // a file could not be read; detail holds the system's words
  cannot_write,     // a file could not be written, synced, renamed or copied
  catalogue,        // the schema catalogue is not one
  catalogue_missing,  // there is no schema catalogue: no section has a schema
  scan_skipped,     // a file the scan of the table files passed over
  syntax,           // a mod file is not JSON
  not_sections,     // a mod file is not one object of sections
  unknown_section,  // no table file has a section of this name
  no_schema,        // the catalogue has no schema for a mod file's section
  unusable_schema,  // a section's schema cannot be used
  not_rows,         // a section is not an array of row objects
  unknown_field,    // a row holds a field its section lacks
  missing_field,    // a row lacks a field of its section
  wrong_kind,       // a value is not of the kind its field's type code takes
  bad_table,        // a table file, or one of its rows, does not hold together
  missing_schemas,  // a table has sections without a schema: it is left as it is
  not_a_table,      // a backup is not a table file: its table is left as it is
  refused_value,    // a row's value its field cannot store
  not_an_array,     // a type code the layout takes for an array's is not one
  image,            // the table as a whole cannot be built
};

struct problem {
  problem_kind kind = problem_kind::other;
  severity level = severity::error;
  std::string file;                // the file concerned, as messages name it
  std::string section;             // empty when the problem is not in one section
  std::optional<std::size_t> row;  // the row's place in its section, when it is in one row
  std::optional<std::size_t> line;  // in a text file, the line it is on (counted from 1)
  std::optional<std::size_t> column;  // and the column, where one is known (counted from 1)
  std::string key;                 // the text form of that row's key, when it has one
  std::string field;               // empty when the problem is not in one field
  std::string detail;              // what is wrong
  std::string value;               // a value that cannot be stored, as messages show it
  std::string fits;                // what its field can hold instead
  // The value itself and the layout code of the place that refused it, when a row's value could not
  // be packed (code 0 otherwise), so that other tools can word it their own way.
  std::optional<field_value> refused;
  char refused_code = 0;
  // For a table's row that came from a mod file: that file and the row's place in its section there.
  std::string mod_file;
  std::optional<std::size_t> mod_row;

  std::vector<std::string> lines;                // shown one by one
  std::string prompt = "Press Enter to abort.";  // the pause that ends the run
};

// The usual problem: one line, then the usual pause.
inline problem fatal(std::string line, problem_kind kind = problem_kind::other) {
  problem p;
  p.kind = kind;
  p.detail = line;
  p.lines.push_back(std::move(line));
  return p;
}

}  // namespace veshdlc
