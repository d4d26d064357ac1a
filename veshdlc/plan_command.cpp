// veshdlc plan.
#include <CLI/CLI.hpp>

#include "command.hpp"

namespace veshdlc::cli {

command_run add_plan_command(CLI::App& app) {
  app.add_subcommand("plan", "(not built yet)");
  return [](command_env& env) {
    env.err() << "veshdlc: plan is not built yet\n";
    return kUsage;
  };
}

}  // namespace veshdlc::cli
