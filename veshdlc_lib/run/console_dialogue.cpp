#include "run/console_dialogue.hpp"

#include <string>

namespace veshdlc {

void console_dialogue::problem_met(const problem& p) {
  for (const std::string& line : p.lines) console_.show_message(line);
  if (p.level == severity::error) console_.abort_run(p.prompt);
  // Without a catalogue the run goes on, once the user has read that it will rebuild nothing.
  if (p.kind == problem_kind::catalogue_missing) console_.pause_for_enter(p.prompt);
}

void console_dialogue::conflicts_met(const duplicate_group& group) {
  for (const duplicate_conflict& conflict : group.conflicts) console_.show_message(conflict.message());
  console_.pause_for_enter("Press Enter to Continue.");
}

}  // namespace veshdlc
