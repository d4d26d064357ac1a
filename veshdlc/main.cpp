// veshdlc: see cli.hpp.
#include <iostream>

#include "base/platform.hpp"
#include "cli.hpp"

// Readies the standard streams and console before any command runs, and flushes output before
// returning its status.
int main(int argc, char** argv) {
  veshdlc::keep_standard_streams_open();
  veshdlc::prepare_console();
  const int status = veshdlc::cli::run(veshdlc::command_line_arguments(argc, argv), std::cout, std::cerr);
  std::cout.flush();
  return status;
}
