// veshdlc status: for each of the eight tables, whether a run would leave it as it is, and when not,
// why: no backup yet, replaced by the game since its backup was taken, not processed by a run, or
// changed mods.
//
// --json writes {"tables": [...]} with one object per table, in the order a run takes them:
//   "table"   the table's name, "t_item.tbl"
//   "state"   missing, no-backup, replaced-by-game, not-processed, mods-changed or up-to-date
//   "reason"  the same short reason the text gives, for people
// and for replaced-by-game what differs from the backup:
//   "difference"  "sections", "entry_length" or "crc"
//   "section"     the section (null for "sections")
//   "found"       the table's value: its section names, the section's entry length or its crc
//   "expected"    what a run from the backup writes there: the backup's section names, the
//                 backup's entry length, or the list of crcs the files of the scan carry for the
//                 section's name (a run writes one of them)
// and for not-processed for want of schemas, "missing_schemas": the sections without one.
//
// A problem that would stop a run (a mod file, a table) is written to stderr as FILE:LINE: error:
// ...; the tables the run would not get past cannot be called up to date and are mods-changed,
// "not judged". The exit status is 0 when every table that is there is up to date and a run would
// not stop, else 1.
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>

#include "command.hpp"
#include "format/json_writer.hpp"
#include "table_state.hpp"

namespace veshdlc::cli {

namespace {

field_value table_json(const table_status& t) {
  std::vector<object_member> members;
  members.push_back({"table", t.table});
  members.push_back({"state", state_name(*t.state)});
  members.push_back({"reason", t.reason});
  if (t.replacement) {
    const table_replacement& r = *t.replacement;
    switch (r.what) {
      case table_replacement::kind::sections:
        members.push_back({"difference", "sections"});
        members.push_back({"section", field_value()});
        members.push_back({"found", name_list(r.found_sections)});
        members.push_back({"expected", name_list(r.expected_sections)});
        break;
      case table_replacement::kind::entry_length:
        members.push_back({"difference", "entry_length"});
        members.push_back({"section", r.section});
        members.push_back({"found", static_cast<std::int64_t>(r.found)});
        members.push_back({"expected", static_cast<std::int64_t>(r.expected.front())});
        break;
      case table_replacement::kind::crc: {
        value_list crcs;
        for (std::uint32_t crc : r.expected) crcs.emplace_back(static_cast<std::int64_t>(crc));
        members.push_back({"difference", "crc"});
        members.push_back({"section", r.section});
        members.push_back({"found", static_cast<std::int64_t>(r.found)});
        members.push_back({"expected", std::move(crcs)});
        break;
      }
    }
  }
  if (!t.missing_schemas.empty()) members.push_back({"missing_schemas", name_list(t.missing_schemas)});
  return json_object(std::move(members));
}

}  // namespace

constexpr char kStatusHelp[] =
    "Tell for each table whether a run would leave it as it is, and why not: changed mods, "
    "a table the game replaced since its backup was taken, ...";

command_run add_status_command(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("status", kStatusHelp);
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "Write the states as JSON");
  return [json](command_env& env) {
    env.warn_if_tables_below();
    std::vector<table_status> tables = backup_states(env);
    const std::optional<problem> stop = judge_by_run(env, tables);
    // The stop as `fail` words it, without stopping: the status of every table still follows.
    if (stop) env.err() << diagnostic_line(env.in_authors_words(*stop), severity::error) << '\n';
    bool all_up_to_date = !stop;
    bool any_replaced = false;
    value_list list;
    for (const table_status& t : tables) {
      if (*t.state != table_state::missing && *t.state != table_state::up_to_date) all_up_to_date = false;
      any_replaced = any_replaced || *t.state == table_state::replaced_by_game;
      if (*json) {
        list.push_back(table_json(t));
      } else {
        env.out() << t.table << ": " << state_name(*t.state);
        if (*t.state != table_state::up_to_date && *t.state != table_state::missing)
          env.out() << " (" << t.reason << ')';
        env.out() << '\n';
      }
    }
    if (*json) env.out() << json_text(json_object({{"tables", std::move(list)}})) << '\n';
    if (any_replaced && !*json) {
      env.note("veshdlc",
               "a run would throw away what replaced a table; `veshdlc refresh-backups` makes the "
               "replacement the new original");
    }
    return all_up_to_date ? kDone : kFound;
  };
}

}  // namespace veshdlc::cli
