/*
 * Turns the problems and conflicts that a run reports into console text and pauses.
 * installer_words picks the lines and the prompt from the problem's kind without touching the
 * console; problem_met then shows the lines and lets the problem's level decide whether the run
 * ends. For some kinds the lines stay empty and the whole message sits in the prompt. Since
 * abort_run throws, problem_met returns normally only for problems below error level.
 */
#include "run/console_dialogue.hpp"

#include "format/game_files.hpp"
#include "format/text_form.hpp"
#include "parts/table_reader.hpp"

namespace veshdlc {

namespace {

// "section "S", row N (key K), field "F"": where a table's row and field are, for messages about them.
std::string row_place(const problem& p) {
  // Gives, for example, section "items", row 3 (key 12), field "name"; the key and the field are
  // left out when the problem has none. The caller checks that a row is set, so the fallback 0
  // does not show.
  std::string text = "section \"" + p.section + "\", row " + std::to_string(p.row.value_or(0));
  if (p.key) text += " (key " + *p.key + ")";
  if (!p.field.empty()) text += ", field \"" + p.field + "\"";
  return text;
}

// The words of a problem in a mod file's validation: all of them are said by the pause.
std::string validation_prompt(const problem& p) {
  const std::string& file = p.shown_name();
  switch (p.kind) {
    case problem_kind::not_sections:
      return "Validation of " + file +
             " failed, the file must hold one JSON object whose members are table sections!";
    case problem_kind::unknown_section:
      return fill_template("Validation of {0} in {1} failed, schema not found! (tbl file is missing)",
                           {p.section, file});
    case problem_kind::no_schema:
      return fill_template("Validation of {0} in {1} skipped, schema not found! (tbl file not supported)",
                           {p.section, file});
    case problem_kind::not_rows:
      return "Validation of " + file + " failed, " + p.section + " must be an array of row objects!";
    case problem_kind::wrong_kind: {
      // The field names are gathered into one list value so that text_form renders them together.
      value_list fields;
      for (const std::string& f : p.fields) fields.emplace_back(f);
      return fill_template("Validation of {0} failed, values {1} in {2} do not match the schema!",
                           {file, text_form(field_value(std::move(fields))), p.section});
    }
    // installer_words sends unknown_field and missing_field here, after a line that names the file
    // and the section.
    default:
      return "Invalid or missing keys, auto-correction not possible.";
  }
}

}  // namespace

console_words installer_words(const problem& p) {
  // The prompt starts as "Press Enter to abort.", and kinds that set no other keep it. problem_met
  // shows it for errors and for a missing catalogue, so for other warnings it goes unused.
  console_words w;
  const std::string& file = p.shown_name();
  // Without a default case, a compiler that checks switches over enums can point out a new kind
  // that has no words yet.
  switch (p.kind) {
    case problem_kind::catalogue:
      w.lines.push_back(file + " is not a valid schema catalogue: " + p.detail + ".");
      break;
    case problem_kind::catalogue_missing:
      w.lines.push_back("veshdlc_schema.json is missing!  This tool will not be able to read tables.");
      // The default prompt speaks of aborting, which would be untrue here when the run goes on
      // after the pause.
      w.prompt = "Press Enter to continue.";
      break;
    case problem_kind::scan_skipped:
      w.lines.push_back("Warning: " + p.detail + " It is skipped.");
      break;
    case problem_kind::scan_truncated:
      w.lines.push_back("Warning: " + file + " ends inside its section directory. It is skipped.");
      break;
    case problem_kind::syntax:
      // The text brings its own line break and show_message adds another, so an empty line follows
      // each of these two messages.
      w.lines.push_back(fill_template("Decoding error when trying to read JSON file {0}!\r\n", {file}));
      w.lines.push_back(
          fill_template("{0} at line {1} column {2} (character {3})\r\n",
                        {p.detail, std::to_string(p.line.value_or(0)), std::to_string(p.column.value_or(0)),
                         std::to_string(p.character.value_or(0))}));
      break;
    case problem_kind::not_sections:
    case problem_kind::unknown_section:
    case problem_kind::no_schema:
    case problem_kind::not_rows:
    case problem_kind::wrong_kind:
      w.prompt = validation_prompt(p);
      break;
    case problem_kind::unknown_field:
    case problem_kind::missing_field:
      w.lines.push_back(
          fill_template("Validation of {0} failed, schema in {1} is incorrect!", {file, p.section}));
      w.prompt = validation_prompt(p);
      break;
    case problem_kind::mod_schema_unusable:
      w.lines.push_back("Cannot validate " + file + ": the schema of section \"" + p.section +
                        "\" is not usable: " + p.cause + ".");
      break;
    case problem_kind::table_schema_unusable:
      w.lines.push_back("Cannot process " + file + ": the schema of section \"" + p.section +
                        "\" is not usable: " + p.cause + ".");
      break;
    case problem_kind::bad_table: {
      std::string where;
      // The place is built up only as far as it is known: with a row it reads section "items", row
      // 3: and a field name may follow. Without a row the field is not mentioned either, and the
      // detail comes straight after the file name.
      if (p.row) where = "section \"" + p.section + "\", row " + std::to_string(*p.row) + ": ";
      if (p.row && !p.field.empty()) where += "field \"" + p.field + "\": ";
      w.lines.push_back("Cannot read " + file + ": " + where + p.detail + ".");
      break;
    }
    case problem_kind::missing_schemas:
      w.lines.push_back(fill_template("Missing schema: {0}! {1} will not be processed.",
                                      {p.section, shown_table_name(file)}));
      break;
    case problem_kind::not_a_table:
      w.lines.push_back(file + " is not a table file (it does not begin with \"#TBL\"), so " +
                        table_name_of(file) + " is not rebuilt.");
      break;
    case problem_kind::refused_value:
    case problem_kind::image:
      w.lines.push_back("Cannot write " + file + ": " + (p.row ? row_place(p) + ": " : "") + p.detail + ".");
      break;
    case problem_kind::not_an_array:
      w.prompt = fill_template("Error, data type \"{}\" is not an array as expected, press Enter to quit!",
                               {p.cause});
      break;
    case problem_kind::other:
    case problem_kind::cannot_read:
    case problem_kind::cannot_write:
      w.lines.push_back(p.detail);
      break;
  }
  return w;
}

void console_dialogue::problem_met(const problem& p) {
  const console_words words = installer_words(p);
  for (const std::string& line : words.lines) console_.show_message(line);
  // abort_run does not return, so the check below is reached by non-errors only and the user is
  // never asked to press Enter twice for one problem.
  if (p.level == severity::error) console_.abort_run(words.prompt);
  // Without a catalogue the run goes on, once the user has read that it will rebuild nothing.
  if (p.kind == problem_kind::catalogue_missing) console_.pause_for_enter(words.prompt);
}

void console_dialogue::conflicts_met(const duplicate_group& group) {
  // Three conflicts print three warnings but wait once, and the run resumes afterwards because a
  // conflict is not an error.
  for (const duplicate_conflict& conflict : group.conflicts) console_.show_message(conflict.message());
  console_.pause_for_enter("Press Enter to Continue.");
}

}  // namespace veshdlc
