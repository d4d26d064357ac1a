/*
 * Writes messages and prompts to one stream and waits for Enter on the other; fail goes through
 * abort_run, which pauses before throwing, so the user sees the reason first.
 */
#include "run/console.hpp"

#include <istream>
#include <limits>
#include <ostream>

namespace veshdlc {

void console::show_message(std::string_view text) {
  out_ << text << '\n';
}

void console::pause_for_enter(std::string_view prompt) {
  out_ << prompt;
  out_.flush();
  if (!in_.good()) return;
  in_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

void console::abort_run(std::string_view prompt) {
  pause_for_enter(prompt);
  throw run_aborted();
}

void console::fail(std::string_view message) {
  show_message(message);
  abort_run("Press Enter to abort.");
}

}  // namespace veshdlc
