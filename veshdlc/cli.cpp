#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <exception>
#include <new>
#include <ostream>
#include <utility>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "command.hpp"

namespace veshdlc::cli {

constexpr char kVeshdlcHelp[] =
    "veshdlc: see what the game's tables hold, check mod files, preview and look after a run\n"
    "of veshdlc_make_tbls.";

int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  CLI::App app(kVeshdlcHelp, "veshdlc");
  app.set_version_flag("--version", std::string(VESHDLC_VERSION), "Show the version and exit");
  app.require_subcommand(1, 1);
  std::string folder = ".";
  std::string catalogue;
  app.add_option("--folder", folder, "The game's table folder (default: the current folder)");
  app.add_option("--catalogue", catalogue, "The schema catalogue (default: FOLDER/veshdlc_schema.json)");

  std::vector<std::pair<CLI::App*, command_run>> commands;
  auto add = [&](command_run (*adder)(CLI::App&)) {
    command_run run = adder(app);
    commands.emplace_back(app.get_subcommands({}).back(), std::move(run));
  };
  add(add_tables_command);
  add(add_dump_command);
  add(add_schema_command);
  add(add_check_command);
  add(add_plan_command);
  add(add_status_command);
  add(add_refresh_backups_command);
  add(add_infer_command);

  std::vector<const char*> argv{"veshdlc"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, out, err);
    return status == 0 ? kDone : kUsage;
  }

  std::optional<std::filesystem::path> catalogue_path;
  if (!catalogue.empty()) catalogue_path = path_from_utf8(catalogue);
  command_env env(path_from_utf8(folder), catalogue_path, out, err);
  try {
    for (auto& [sub, command] : commands) {
      if (sub->parsed()) return command(env);
    }
    return kUsage;
  } catch (const command_stopped& stop) {
    return stop.status;
  } catch (const std::bad_alloc&) {
    err << "veshdlc: error: out of memory\n";
  } catch (const std::exception& e) {
    err << "veshdlc: error: " << e.what() << "\n";
  }
  return kFound;
}

}  // namespace veshdlc::cli
