// veshdlc status.
#include <CLI/CLI.hpp>

#include "command.hpp"

namespace veshdlc::cli {

command_run add_status_command(CLI::App& app) {
  app.add_subcommand("status", "(not built yet)");
  return [](command_env& env) {
    env.err() << "veshdlc: status is not built yet\n";
    return kUsage;
  };
}

}  // namespace veshdlc::cli
