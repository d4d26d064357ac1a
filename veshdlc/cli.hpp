// veshdlc, the command for mod authors and players: what a table holds, whether a mod is sound,
// what a run would do, and whether the game replaced a table since its backup was taken.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace veshdlc::cli {

// Runs veshdlc with the arguments that follow the program's name; returns the exit status: 0, 1 as
// the command says, 2 for a usage error.
int run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace veshdlc::cli
