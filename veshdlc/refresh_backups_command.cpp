// veshdlc refresh-backups.
#include <CLI/CLI.hpp>

#include "command.hpp"

namespace veshdlc::cli {

command_run add_refresh_backups_command(CLI::App& app) {
  app.add_subcommand("refresh-backups", "(not built yet)");
  return [](command_env& env) {
    env.err() << "veshdlc: refresh-backups is not built yet\n";
    return kUsage;
  };
}

}  // namespace veshdlc::cli
