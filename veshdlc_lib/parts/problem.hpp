// A problem a run meets, as the part that met it describes it: its kind, how grave it is, where it
// lies, what is wrong and the facts its words need. The parts return problems; the run reports
// them to its observers, and each observer words them its own way from the kind and the fields
// (the installer's console in run/console_dialogue). Nothing decides anything from a problem's text.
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
  scan_skipped,     // a file the scan of the table files could not read and passed over
  scan_truncated,   // a file the scan passed over: it ends inside its section directory
  syntax,           // a JSON file (a mod file, the catalogue) is not JSON
  not_sections,     // a mod file is not one object of sections
  unknown_section,  // no table file has a section of this name
  no_schema,        // the catalogue has no schema for a mod file's section
  mod_schema_unusable,    // the schema of a mod file's section cannot be used (cause: why)
  table_schema_unusable,  // the schema of a table's section cannot be used (cause: why)
  not_rows,         // a section is not an array of row objects
  unknown_field,    // a row holds a field its section lacks
  missing_field,    // a row lacks a field of its section
  wrong_kind,       // a value is not of the kind its field's type code takes (fields: every such field)
  bad_table,        // a table file, or one of its rows, does not hold together
  missing_schemas,  // a table has sections without a schema: it is left as it is
  not_a_table,      // a backup is not a table file: its table is left as it is
  refused_value,    // a row's value its field cannot store
  not_an_array,     // a type code the layout takes for an array's is not one (cause: the code)
  image,            // the table as a whole cannot be built
};

struct problem {
  problem_kind kind = problem_kind::other;
  severity level = severity::error;
  std::string file;                // the file concerned
  std::string named;               // the name the run's messages give it, when that is not file
  std::string section;             // empty when the problem is not in one section
  std::optional<std::size_t> row;  // the row's place in its section, when it is in one row
  std::optional<std::size_t> line;  // in a text file, the line it is on (counted from 1)
  std::optional<std::size_t> column;  // and the column, where one is known (counted from 1)
  std::optional<std::size_t> character;  // and the character's place in the text (counted from 0)
  std::optional<std::string> key;  // the text form of that row's key, when its section has keys
  std::string field;               // empty when the problem is not in one field
  std::string detail;              // what is wrong
  std::string value;               // a value that cannot be stored, as messages show it
  std::string fits;                // what its field can hold instead
  std::string cause;               // what the problem comes from, where its kind says it has one
  std::vector<std::string> fields;  // the fields it concerns, where its kind says it has several
  // The value itself and the layout code of the place that refused it, when a row's value could not
  // be packed (code 0 otherwise), so that other tools can word it their own way.
  std::optional<field_value> refused;
  char refused_code = 0;
  // For a table's row that came from a mod file: that file and the row's place in its section there.
  std::string mod_file;
  std::optional<std::size_t> mod_row;

  // The name the run's messages give the file.
  const std::string& shown_name() const { return named.empty() ? file : named; }
};

// A problem of this kind in this file: detail says what is wrong.
inline problem make_problem(problem_kind kind, std::string file, std::string detail) {
  problem p;
  p.kind = kind;
  p.file = std::move(file);
  p.detail = std::move(detail);
  return p;
}

}  // namespace veshdlc
