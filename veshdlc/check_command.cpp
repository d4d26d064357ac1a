// veshdlc check.
#include <CLI/CLI.hpp>

#include "command.hpp"

namespace veshdlc::cli {

command_run add_check_command(CLI::App& app) {
  app.add_subcommand("check", "(not built yet)");
  return [](command_env& env) {
    env.err() << "veshdlc: check is not built yet\n";
    return kUsage;
  };
}

}  // namespace veshdlc::cli
