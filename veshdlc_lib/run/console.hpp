// The tool's whole dialogue with its user: lines on standard output and pauses that wait for Enter.
// The streams are injected so that tests can run a whole session on string streams.
#pragma once

#include <exception>
#include <iosfwd>
#include <string_view>

namespace veshdlc {

// Raised by abort_run once the user has acknowledged the reason; only the driver catches it.
class run_aborted : public std::exception {
 public:
  const char* what() const noexcept override { return "run aborted"; }
};

class console {
 public:
  console(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  // Writes the text and one line end.
  void show_message(std::string_view text);
  // Writes the prompt without a line end, flushes, then reads and discards one line. When the
  // input is closed or at its end the pause returns at once.
  void pause_for_enter(std::string_view prompt);
  // Pauses with the prompt, then raises run_aborted.
  [[noreturn]] void abort_run(std::string_view prompt);
  // A fatal problem: shows the message, then aborts with "Press Enter to abort.".
  [[noreturn]] void fail(std::string_view message);

 private:
  std::istream& in_;
  std::ostream& out_;
};

}  // namespace veshdlc
