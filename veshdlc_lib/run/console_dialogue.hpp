// The installer's side of a run: everything the run reports, said on the console in the run's own
// words, with the pauses that follow them. An error ends the run once the user has acknowledged it.
#pragma once

#include <string>
#include <vector>

#include "run/console.hpp"
#include "run/run_observer.hpp"

namespace veshdlc {

// A problem in the installer's words: the lines shown one by one, then the pause.
struct console_words {
  std::vector<std::string> lines;
  std::string prompt = "Press Enter to abort.";
};

console_words installer_words(const problem& p);

class console_dialogue : public run_observer {
 public:
  explicit console_dialogue(console& con) : console_(con) {}

  // Shows the problem's lines; after an error, pauses with its prompt and raises run_aborted.
  void problem_met(const problem& p) override;
  // Shows each conflict's warning, then pauses once.
  void conflicts_met(const duplicate_group& group) override;

 private:
  console& console_;
};

}  // namespace veshdlc
