// Where veshdlc plan writes a plan: a table, a section and a mod row at a time, in the run's order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/field_value.hpp"

namespace veshdlc::cli {

class plan_output {
 public:
  virtual ~plan_output() = default;
  // replaced: status calls the table replaced-by-game.
  virtual void table(const std::string& name, bool rebuilt, const std::string& reason, bool replaced) = 0;
  virtual void section(const std::string& name, std::uint32_t rows_before, std::size_t rows_after) = 0;
  // {"key", "action", "mod", "overrides", "changes"}; a row of a merged patch may add "merged_from",
  // {field: mod file}.
  virtual void row(const field_value& row) = 0;
  virtual void end_table() = 0;
};

}  // namespace veshdlc::cli
