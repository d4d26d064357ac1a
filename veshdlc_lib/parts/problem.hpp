// A problem that stops a run, as the part that met it describes it: where it lies, what is wrong,
// and the lines the console shows for it before the pause that ends the run. The parts return
// problems; only vesh_tables shows them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "format/field_value.hpp"

namespace veshdlc {

struct problem {
  std::string file;                // the file concerned, as messages name it
  std::string section;             // empty when the problem is not in one section
  std::optional<std::size_t> row;  // the row's place in its section, when it is in one row
  std::optional<std::size_t> line;  // in a text file, the line it is on (counted from 1)
  std::string key;                 // the text form of that row's key, when it has one
  std::string field;               // empty when the problem is not in one field
  std::string detail;              // what is wrong
  std::string value;               // a value that cannot be stored, as messages show it
  std::string fits;                // what its field can hold instead
  // The value itself and the layout code of the place that refused it, when a row's value could not
  // be packed (code 0 otherwise), so that other tools can word it their own way.
  std::optional<field_value> refused;
  char refused_code = 0;

  std::vector<std::string> lines;                // shown one by one
  std::string prompt = "Press Enter to abort.";  // the pause that ends the run
};

// The usual problem: one line, then the usual pause.
inline problem fatal(std::string line) {
  problem p;
  p.detail = line;
  p.lines.push_back(std::move(line));
  return p;
}

}  // namespace veshdlc
