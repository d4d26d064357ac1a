#include "cli.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <exception>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/text_distance.hpp"
#include "command.hpp"

namespace veshdlc::cli {

namespace {

// The long names of app's options ("--json"), in the order they were added.
std::vector<std::string> long_option_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

// What a word that app was left with most likely stands for: one of its long options for a word
// that begins "--" (a value after '=' aside), one of its commands for a word that is no option.
std::optional<std::string> meant_word(const CLI::App& app, const std::string& word) {
  if (word.rfind("--", 0) == 0) return nearest_name(word.substr(0, word.find('=')), long_option_names(app));
  if (word.empty() || word.front() == '-') return {};
  std::vector<std::string> commands;
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    commands.push_back(sub->get_name());
  }
  return nearest_name(word, commands);
}

// What to add to the first line of a usage error that leaves words over (one not expected, or a
// command that is none), for those near a command or option: "; did you mean "--json"?" when the
// line names that one word, "; did you mean "check" for "chek"[, ...]?" otherwise. Empty when no
// word is near one.
std::string usage_hint(const CLI::App& app, const std::vector<std::string>& arguments, const CLI::Error& e) {
  const bool no_command =
      dynamic_cast<const CLI::RequiredError*>(&e) != nullptr && app.get_subcommands().empty();
  if (!no_command && dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr) return {};
  std::vector<const CLI::App*> apps{&app};
  for (const CLI::App* sub : app.get_subcommands()) apps.push_back(sub);
  // Each word left over once, in the order given, with the name it most likely stands for.
  std::vector<std::pair<std::string, std::string>> meant;
  for (const std::string& word : arguments) {
    const auto said = [&word](const auto& m) { return m.first == word; };
    if (std::any_of(meant.begin(), meant.end(), said)) continue;
    for (const CLI::App* a : apps) {
      const std::vector<std::string> left = a->remaining();
      if (std::find(left.begin(), left.end(), word) == left.end()) continue;
      if (std::optional<std::string> name = meant_word(*a, word)) meant.emplace_back(word, std::move(*name));
      break;
    }
  }
  if (meant.empty()) return {};
  const std::string line = e.what();
  const std::string named = ": " + meant.front().first;
  if (!no_command && meant.size() == 1 && line.size() >= named.size() &&
      line.compare(line.size() - named.size(), named.size(), named) == 0) {
    return "; did you mean \"" + meant.front().second + "\"?";
  }
  std::string hint = "; did you mean ";
  for (std::size_t i = 0; i < meant.size(); ++i) {
    hint += (i == 0 ? "\"" : ", \"") + meant[i].second + "\" for \"" + meant[i].first + "\"";
  }
  return hint + "?";
}

}  // namespace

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
  add(add_merge_command);

  std::vector<const char*> argv{"veshdlc"};
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // The hint goes at the end of the error's own line, before the pointer to --help.
    const std::string hint = usage_hint(app, arguments, e);
    if (!hint.empty()) {
      app.failure_message([&hint](const CLI::App* a, const CLI::Error& error) {
        std::string text = CLI::FailureMessage::simple(a, error);
        text.insert(std::char_traits<char>::length(error.what()), hint);
        return text;
      });
    }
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
