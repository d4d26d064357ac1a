// veshdlc_make_tbls: copied into the game's table folder and started without arguments, it installs
// every mod file beside it into the game's tables. Exit status 0 after a complete run, 1 after an
// abort.
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

#include "base/paths.hpp"
#include "base/platform.hpp"
#include "run/console.hpp"
#include "run/vesh_tables.hpp"

int main() {
  veshdlc::keep_standard_streams_open();
  veshdlc::prepare_console();
  veshdlc::console con(std::cin, std::cout);
  try {
    std::filesystem::path folder;
    try {
      folder = veshdlc::executable_folder();
    } catch (const std::system_error& e) {
      con.fail(std::string(e.what()) + ".");
    }
    std::error_code ec;
    std::filesystem::current_path(folder, ec);
    if (ec) con.fail("Cannot work in " + veshdlc::utf8_from_path(folder) + ": " + ec.message() + ".");
    veshdlc::vesh_tables tables(folder, folder / veshdlc::kSchemaFileName, con);
    tables.run();
  } catch (const veshdlc::run_aborted&) {
    return 1;
  } catch (const std::exception& e) {
    // Nothing below is meant to throw anything else; if it does, say so rather than crash.
    std::cout << "Unexpected error: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
