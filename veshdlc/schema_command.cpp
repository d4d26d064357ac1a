// veshdlc schema.
#include <CLI/CLI.hpp>

#include "command.hpp"

namespace veshdlc::cli {

command_run add_schema_command(CLI::App& app) {
  app.add_subcommand("schema", "(not built yet)");
  return [](command_env& env) {
    env.err() << "veshdlc: schema is not built yet\n";
    return kUsage;
  };
}

}  // namespace veshdlc::cli
