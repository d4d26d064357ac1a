// veshdlc dump.
#include <CLI/CLI.hpp>

#include "command.hpp"

namespace veshdlc::cli {

command_run add_dump_command(CLI::App& app) {
  app.add_subcommand("dump", "(not built yet)");
  return [](command_env& env) {
    env.err() << "veshdlc: dump is not built yet\n";
    return kUsage;
  };
}

}  // namespace veshdlc::cli
