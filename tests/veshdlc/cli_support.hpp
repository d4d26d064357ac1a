// Running veshdlc's commands in the test process, on string streams.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli.hpp"

namespace veshdlc::testing {

struct cli_result {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

inline cli_result run_cli(const std::vector<std::string>& arguments) {
  std::ostringstream out;
  std::ostringstream err;
  cli_result r;
  r.status = cli::run(arguments, out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace veshdlc::testing
