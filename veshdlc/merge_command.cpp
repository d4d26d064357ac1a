// veshdlc merge: writes the merged patch, one mod file that loads after every other and keeps each
// mod file's changes to a game row field by field, where a run would take the last file's row whole.
#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <system_error>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "command.hpp"
#include "format/json_writer.hpp"
#include "merged_patch.hpp"
#include "text_lines.hpp"

namespace veshdlc::cli {

namespace {

const char* kind_name(left_out_kind kind) {
  switch (kind) {
    case left_out_kind::tables_differ:
      return "tables_differ";
    case left_out_kind::refused_value:
      return "refused_value";
    case left_out_kind::inexact_value:
      return "inexact_value";
  }
  return "";
}

// Why a key is left out, for people.
std::string why_left_out(const command_env& env, const left_out_row& l, const folder_merge& m) {
  switch (l.kind) {
    case left_out_kind::tables_differ:
      if (l.field.empty()) {
        return "the section has other fields or another key in " + l.table + " than in " + l.other_table;
      }
      return "its merged rows in " + l.other_table + " and " + l.table + " differ (" + shown_text(l.field) +
             ")";
    case left_out_kind::refused_value: {
      std::string why = shown_text(l.field);
      if (l.mod != kFromGame) why += " from " + m.mod_files[l.mod];
      if (!l.refusal) return why + " cannot be stored";
      const problem p = env.in_authors_words(*l.refusal);
      return why + ": " + p.detail + (p.fits.empty() ? "" : "; " + p.fits);
    }
    case left_out_kind::inexact_value:
      return "the game's value of " + shown_text(l.field) + " cannot be written exactly as JSON";
  }
  return "";
}

// Puts the patch in place unless the folder holds it already, then removes the other patches.
// Returns whether the patch was written; removed gets the names of the patches removed.
bool put_patch(const command_env& env, const folder_merge& m, std::vector<std::string>& removed) {
  const std::filesystem::path path = env.folder() / path_from_utf8(m.name);
  std::error_code ec;
  const bool same = std::filesystem::is_regular_file(path, ec) && file_holds(path, m.text);
  if (!same) {
    replace_file(path, m.text);
    sync_folder(env.folder());
  }
  for (const std::string& old : m.patches) {
    // The new patch under another letter case, where names are compared without it, is the same file.
    if (old.size() == m.name.size() && name_has_suffix(old, m.name)) continue;
    if (!std::filesystem::remove(env.folder() / path_from_utf8(old), ec) && ec) {
      env.fail(old, "cannot remove this older patch: " + ec.message());
    }
    removed.push_back(old);
  }
  if (!removed.empty()) sync_folder(env.folder());
  return !same;
}

void text_report(const command_env& env, const folder_merge& m, bool written,
                 const std::vector<std::string>& removed) {
  std::ostream& out = env.out();
  for (const field_conflict& c : m.merged.conflicts) {
    out << c.table << ' ' << shown_text(c.section) << ' ' << shown_value(c.key) << ' ' << shown_text(c.field)
        << ':';
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      out << (i == 0 ? " " : ", ") << m.mod_files[c.values[i].mod] << ' ' << shown_value(c.values[i].value);
    }
    out << ": " << m.mod_files[c.kept] << " kept\n";
  }
  for (const left_out_row& l : m.merged.left_out) {
    out << l.table << ' ' << shown_text(l.section) << ' ' << shown_value(l.key)
        << ": left out: " << why_left_out(env, l, m) << '\n';
  }
  const field_merge_result& r = m.merged;
  out << (written ? "wrote " + m.name : m.name + " is up to date") << ": " << r.row_count()
      << (r.row_count() == 1 ? " row, " : " rows, ") << r.conflicts.size()
      << (r.conflicts.size() == 1 ? " conflict, " : " conflicts, ") << r.left_out.size() << " left out\n";
  for (const std::string& old : removed) out << "removed " << old << ", the older patch\n";
}

field_value json_report(const command_env& env, const folder_merge& m) {
  value_list conflicts;
  for (const field_conflict& c : m.merged.conflicts) {
    value_list values;
    for (const field_change& v : c.values) {
      values.emplace_back(json_object({{"mod", m.mod_files[v.mod]}, {"value", v.value}}));
    }
    conflicts.emplace_back(json_object({{"table", c.table},
                                        {"section", c.section},
                                        {"key", c.key},
                                        {"field", c.field},
                                        {"values", std::move(values)},
                                        {"kept", m.mod_files[c.kept]}}));
  }
  value_list left_out;
  for (const left_out_row& l : m.merged.left_out) {
    left_out.emplace_back(json_object({{"table", l.table},
                                       {"section", l.section},
                                       {"key", l.key},
                                       {"why", why_left_out(env, l, m)},
                                       {"kind", kind_name(l.kind)}}));
  }
  return json_object({{"patch", m.name},
                      {"rows", static_cast<std::int64_t>(m.merged.row_count())},
                      {"conflicts", std::move(conflicts)},
                      {"left_out", std::move(left_out)}});
}

}  // namespace

command_run add_merge_command(CLI::App& app) {
  CLI::App* sub = app.add_subcommand("merge",
                                     "Write the merged patch: one mod file, loaded last, that keeps every "
                                     "mod file's changes field by field");
  auto json = std::make_shared<bool>(false);
  sub->add_flag("--json", *json, "Report the patch, its conflicts and what it leaves out as JSON");
  return [json](command_env& env) {
    env.warn_if_tables_below();
    env.prepare_for_run();
    const folder_merge m = merge_folder(env);
    // A run would stop: the patch could not be tried, and is left as it is. What is in the way is
    // said as check says it.
    if (m.stop) {
      write_check(env, env.err(), false);
      return kFound;
    }
    std::vector<std::string> removed;
    const bool written = put_patch(env, m, removed);
    if (*json) {
      env.out() << json_text(json_report(env, m)) << '\n';
    } else {
      text_report(env, m, written, removed);
    }
    return kDone;
  };
}

}  // namespace veshdlc::cli
