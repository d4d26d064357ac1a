// veshdlc check, plan and status run in the wrong folder: a warning naming the folder below that
// holds the tables, and nothing else changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

// The start shared by every expected warning, and also the text the tests search for to pick
// warnings out of standard error.
const std::string kWarning = "warning: none of the eight tables is ";

// The commands that look for the tables elsewhere, each run in the current folder.
const std::vector<std::vector<std::string>> kCommands = {
    {"check"}, {"check", "--json"}, {"plan"}, {"plan", "--json"}, {"status"}, {"status", "--json"}};

// Moves the whole process into a folder for the length of a scope. Declare it after the
// temp_folder it enters: destruction runs in reverse order, so the process has left the folder
// before that object goes.
class current_folder {
 public:
  // The old folder is read in the initializer, before the body changes it. If the change throws,
  // the destructor does not run, and there is nothing to restore.
  explicit current_folder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~current_folder() { fs::current_path(previous_); }
  // A copy would go back to the old folder a second time, at the end of its own scope.
  current_folder(const current_folder&) = delete;
  current_folder& operator=(const current_folder&) = delete;

 private:
  fs::path previous_;
};

// One section with no rows: its data would start at 88, after 8 bytes of file header and one
// section entry of 80.
std::string empty_table() {
  return table_bytes({{"S", 1, 88, 8, 0}}, "");
}

std::string joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (const std::string& a : arguments) text += a + " ";
  return text;
}

// The lines of text that hold what.
std::vector<std::string> lines_with(const std::string& text, const std::string& what) {
  // A last line without LF counts too: for "a\nb" the second search finds no LF, end becomes 3,
  // the size, and start becomes 4, which ends the loop.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    if (line.find(what) != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The folder above a game folder, as authors run in it, and folders that look like it.
TEST(VeshdlcWrongFolder, WarnsOnlyWhenTheTablesAreInAFolderBelow) {
  // The cases write their files with '/', but the warning shows paths with the host's own
  // separator. The cast is there because that character is a wchar_t on Windows.
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  struct folder_case {
    const char* what;
    std::vector<const char*> files;
    std::string warning;  // the line on stderr, empty for none
  };
  // In the case of several folders, A/x, B and C count, which gives the first and 2 others. A
  // itself does not, as a .tbl.bak is neither a table nor a backup, and A/x comes before B
  // although it lies deeper. Likewise other.tbl in the first case is not one of the eight names.
  const std::vector<folder_case> cases = {
      {"no tables anywhere", {"notes.txt", "MyGame/readme.txt", "MyGame/other.tbl"}, ""},
      {"tables in one subfolder",
       {"MyGame/t_item.tbl", "MyGame/t_shop.tbl", "a.veshdlc.json"},
       kWarning + "here; they are in MyGame" + sep + ": use --folder MyGame"},
      {"tables two levels down",
       {"Steam/MyGame/t_item.tbl", "Steam/readme.txt"},
       kWarning + "here; they are in Steam" + sep + "MyGame" + sep + ": use --folder Steam" + sep + "MyGame"},
      {"backups only",
       {"MyGame/t_voice.tbl.original"},
       kWarning + "here; they are in MyGame" + sep + ": use --folder MyGame"},
      {"tables here", {"t_item.tbl", "MyGame/t_item.tbl"}, ""},
      {"a backup here", {"t_dlc.tbl.original", "MyGame/t_item.tbl"}, ""},
      {"several folders: the first in scan order, and how many others",
       {"B/t_item.tbl", "A/x/t_dlc.tbl", "C/t_voice.tbl.original", "A/t_item.tbl.bak"},
       kWarning + "here; they are in A" + sep + "x" + sep + " (and 2 other folders): use --folder A" + sep +
           "x"},
      {"one other folder",
       {"A/t_item.tbl", "B/t_item.tbl"},
       kWarning + "here; they are in A" + sep + " (and 1 other folder): use --folder A"},
      {"a folder below one that holds tables is not counted",
       {"G/t_item.tbl", "G/old/t_item.tbl"},
       kWarning + "here; they are in G" + sep + ": use --folder G"},
      {"three levels down is too deep", {"a/b/c/t_item.tbl"}, ""},
      {"dot-named folders are passed over", {".git/t_item.tbl", ".hidden/x/t_shop.tbl"}, ""},
      {"a folder name a shell would split is quoted",
       {"My Game/t_item.tbl"},
       kWarning + "here; they are in My Game" + sep + ": use --folder \"My Game\""},
  };
  for (const folder_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder game;
    for (const std::string file : c.files) {
      // The search is for .tbl anywhere in the name, so backups such as t_voice.tbl.original get
      // table bytes as well; other files get an empty JSON object, which also serves as a mod.
      game.write(file, file.find(".tbl") != std::string::npos ? empty_table() : std::string("{}"));
    }
    const current_folder in(game.path());
    for (const std::vector<std::string>& command : kCommands) {
      const cli_result r = run_cli(command);
      const std::vector<std::string> warned = lines_with(r.err, kWarning);
      if (c.warning.empty()) {
        // For these cases only the absence of the warning is checked, not the exit status.
        EXPECT_TRUE(warned.empty()) << joined(command) << r.err;
      } else {
        // Once, before anything else is said, and never on standard output; the command passes as
        // it does without the warning, with no table here.
        EXPECT_EQ(r.status, 0) << joined(command) << r.err;
        // Has to stop the test on a mismatch, since front() below needs an element.
        ASSERT_EQ(warned.size(), 1u) << joined(command) << r.err;
        EXPECT_EQ(warned.front(), c.warning) << joined(command);
        // rfind from position 0 can match only at the very start, so this holds when the warning
        // comes first on standard error.
        EXPECT_EQ(r.err.rfind(c.warning, 0), 0u) << joined(command) << r.err;
        // Searches for a shorter piece than kWarning, so the words are caught on standard output
        // even without the "warning: " before them.
        EXPECT_EQ(r.out.find("none of the eight"), std::string::npos) << joined(command);
      }
    }
  }
}

// The search starts in the folder given, but the path advised has to work from where the user
// stands: for --folder "My Games" it is My Games/MyGame, not MyGame. The space in the name makes
// every piece of advice here a quoted one.
TEST(VeshdlcWrongFolder, AFolderGivenIsNamedAndTheAdviceTakenFromTheCurrentFolder) {
  temp_folder above;
  above.write("My Games/MyGame/t_item.tbl", empty_table());
  const current_folder in(above.path());
  const std::string sep(1, static_cast<char>(fs::path::preferred_separator));
  const std::string below = "My Games" + sep + "MyGame";
  struct given_case {
    std::string folder;
    std::string warning;
  };
  // The folder is named as it was typed, except that a trailing slash comes out as the host's
  // separator; a path that resolves to the current folder is called "here".
  const std::vector<given_case> cases = {
      {"My Games", kWarning + "in My Games; they are in " + below + sep + ": use --folder \"" + below + "\""},
      {"My Games/",
       kWarning + "in My Games" + sep + "; they are in " + below + sep + ": use --folder \"" + below + "\""},
      // The current folder, however it is written.
      {".", kWarning + "here; they are in " + below + sep + ": use --folder \"" + below + "\""},
      {"My Games/..", kWarning + "here; they are in " + below + sep + ": use --folder \"" + below + "\""},
  };
  for (const given_case& c : cases) {
    const cli_result r = run_cli({"--folder", c.folder, "status"});
    EXPECT_EQ(r.status, 0) << c.folder << r.err;
    // Equality with a list of one also fails on a second warning.
    EXPECT_EQ(lines_with(r.err, kWarning), std::vector<std::string>{c.warning}) << c.folder << r.err;
  }
  // Taken at its word, the advice finds the tables.
  const cli_result taken = run_cli({"--folder", "My Games/MyGame", "status"});
  EXPECT_TRUE(lines_with(taken.err, kWarning).empty()) << taken.err;
  // Shows that status really reached the table, as a missing warning alone would not prove it.
  EXPECT_NE(taken.out.find("t_item.tbl: no-backup"), std::string::npos) << taken.out;
}

// The only table can be reached through "linked", one level down, where a real folder would bring
// the warning; its absence shows that the link was passed over.
TEST(VeshdlcWrongFolder, LinksToFoldersAreNotFollowed) {
  temp_folder game;
  temp_folder elsewhere;
  elsewhere.write("t_item.tbl", empty_table());
  // Gives the game a real subfolder, which the second link needs as its place.
  game.write("sub/readme.txt", "");
  std::error_code ec;
  fs::create_directory_symlink(elsewhere.path(), game / "linked", ec);
  // Leads back to the top folder, so a scan that followed it would meet sub and linked again below
  // itself.
  fs::create_directory_symlink(game.path(), game / "sub" / "loop", ec);
  if (ec) GTEST_SKIP() << "no folder links here: " << ec.message();
  const cli_result r = run_cli({"--folder", game.path().string(), "check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(lines_with(r.err, kWarning).empty()) << r.err;
}

}  // namespace
}  // namespace veshdlc::testing
