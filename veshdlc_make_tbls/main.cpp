// veshdlc_make_tbls: copied into the game's table folder and started without arguments, it installs
// every mod file beside it into the game's tables.
#include <iostream>

#include "console.hpp"
#include "platform.hpp"

int main() {
  veshdlc::prepare_console();
  return 0;
}
