// The real executable with no keyboard behind it: standard input from /dev/null, or closed
// altogether. Every pause returns at once, the run goes on through warnings and ends on an abort
// with the right status, and standard output is exactly what it is with a keyboard, less the
// user's line ends. Nor does a run wait on a file it never gets to.
#ifndef _WIN32

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/platform.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSchema =
    R"([{"table_header": "Item", "schema_length": 16, "schema": {"schema": "<4I",
  "sch_len": 16, "keys": ["id", "name", "list"], "values": "nta", "primary_key": "id"}}])";

// The worked example's rows 1 and 2 in section Item.
std::string item_table() {
  const std::string rows =
      le32(1) + le32(120) + le32(124) + le32(1) + le32(2) + le32(128) + le32(132) + le32(0);
  const std::string data = std::string("ab\0\0", 4) + le32(7) + std::string(4, '\0');
  return table_bytes({{"Item", 5, 88, 16, 2}}, rows + data);
}

constexpr std::string_view kModA = R"({"Item": [{"id": 1, "name": "from a", "list": []}]})";
constexpr std::string_view kModB = R"({"Item": [{"id": 1, "name": "from b", "list": [3]}]})";
constexpr std::string_view kModBroken = R"({"Shop": [{"id": 1}]})";

struct input_case {
  const char* what;
  std::map<std::string, std::string> files;
  int exit_code;
  std::string output;
  bool table_written;
};

std::vector<input_case> cases() {
  const std::string table = item_table();
  return {
      {"a conflict between mod files: a warning and a pause, then the run finishes",
       {{"veshdlc_schema.json", std::string(kSchema)},
        {"t_item.tbl", table},
        {"a.veshdlc.json", std::string(kModA)},
        {"b.veshdlc.json", std::string(kModB)}},
       0,
       "Duplicates found in b.veshdlc.json [\"Item\"]!  This entry: 1\nconflicts with ['a.veshdlc.json']\n"
       "Press Enter to Continue.",
       true},
      {"no schema catalogue: a warning and a pause, then every table is reported",
       {{"t_item.tbl", table}},
       0,
       "veshdlc_schema.json is missing!  This tool will not be able to read tables.\nPress Enter to continue."
       "Missing schema: Item! t_item.tbl will not be processed.\n",
       false},
      {"a mod file for a section no table has: the run stops",
       {{"veshdlc_schema.json", std::string(kSchema)},
        {"t_item.tbl", table},
        {"a.veshdlc.json", std::string(kModBroken)}},
       1,
       "Validation of Shop in a.veshdlc.json failed, schema not found! (tbl file is missing)",
       false},
      {"a warning, then a stop",
       {{"veshdlc_schema.json", std::string(kSchema)},
        {"t_item.tbl", table},
        {"a.veshdlc.json", std::string(kModA)},
        {"b.veshdlc.json", std::string(kModB)},
        {"c.veshdlc.json", "{\"Item\": [}"}},
       1,
       "Duplicates found in b.veshdlc.json [\"Item\"]!  This entry: 1\nconflicts with ['a.veshdlc.json']\n"
       "Press Enter to Continue.Decoding error when trying to read JSON file c.veshdlc.json!\r\n\n"
       "Expecting value at line 1 column 11 (character 10)\r\n\nPress Enter to abort.",
       false},
  };
}

TEST(closed_input, every_pause_returns_at_once_and_the_run_ends_as_it_should) {
  const std::pair<input_mode, const char*> modes[] = {{input_mode::dev_null, "standard input from /dev/null"},
                                                      {input_mode::closed, "standard input closed"}};
  for (const input_case& c : cases()) {
    for (const auto& [mode, mode_name] : modes) {
      SCOPED_TRACE(std::string(c.what) + ", " + mode_name);
      temp_folder game;
      for (const auto& [name, bytes] : c.files) game.write(name, bytes);
      const fs::path tool = install_tool(game.path());

      executable_options options;
      options.input = mode;
      options.timeout = std::chrono::seconds(30);
      const executable_result result = run_executable(tool, options);
      EXPECT_FALSE(result.timed_out) << "a pause waited for input that cannot come";
      EXPECT_EQ(result.exit_code, c.exit_code) << result.describe();
      EXPECT_EQ(result.output, c.output);
      EXPECT_EQ(result.errors, "");

      // The run went as far as it should: past the warnings to the tables, or nowhere after a stop.
      const std::map<std::string, std::string> after = files_in(game.path(), tool.filename().string());
      std::map<std::string, std::string> unchanged = c.files;
      if (c.table_written) {
        EXPECT_EQ(after.count("t_item.tbl.original"), 1u);
        EXPECT_NE(after.at("t_item.tbl"), c.files.at("t_item.tbl"));
      } else {
        if (c.exit_code == 0) unchanged["t_item.tbl.original"] = c.files.at("t_item.tbl");
        EXPECT_TRUE(after == unchanged) << "files changed";
      }
    }
  }
}

// Mod files are read ahead of the one being checked, but a pipe among them is not: opening it
// waits for a writer, and a run that stops at an earlier file would wait with it for ever.
TEST(closed_input, a_run_that_stops_early_never_waits_on_a_pipe_among_the_later_mod_files) {
  temp_folder game;
  game.write("veshdlc_schema.json", std::string(kSchema));
  game.write("t_item.tbl", item_table());
  game.write("a.veshdlc.json", std::string(kModBroken));
  for (const char* name : {"b.veshdlc.json", "c.veshdlc.json"}) {
    ASSERT_EQ(mkfifo((game.path() / name).c_str(), 0600), 0);
  }
  const fs::path tool = install_tool(game.path());

  executable_options options;
  options.timeout = std::chrono::seconds(30);
  const executable_result result = run_executable(tool, options);
  EXPECT_FALSE(result.timed_out) << "the run waited on a pipe it never needed";
  EXPECT_EQ(result.exit_code, 1) << result.describe();
  EXPECT_EQ(result.output,
            "Validation of Shop in a.veshdlc.json failed, schema not found! (tbl file is missing)");
  EXPECT_FALSE(fs::exists(game.path() / "t_item.tbl.original"));
}

// Started with no standard streams at all, the tool must not let a file it opens take their
// numbers: a pause would read that file's bytes (a mod file read in the background came out empty
// this way) and a message could land in a table. Checked in a child process, whose descriptors
// can be closed without harm.
TEST(closed_input, files_opened_without_standard_streams_never_take_their_numbers) {
  temp_folder folder;
  folder.write("mod.veshdlc.json", "{}");
  const std::string file = (folder.path() / "mod.veshdlc.json").string();
  struct stat null_device;
  ASSERT_EQ(stat("/dev/null", &null_device), 0);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(0);
    close(1);
    close(2);
    veshdlc::keep_standard_streams_open();
    const int opened = open(file.c_str(), O_RDONLY);
    if (opened <= 2) _exit(10);
    for (int fd = 0; fd <= 2; ++fd) {
      struct stat st;
      if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || st.st_rdev != null_device.st_rdev) _exit(20 + fd);
    }
    char byte;
    if (read(0, &byte, 1) != 0) _exit(30);  // a pause sees the end of its input at once
    if (write(1, "x", 1) != 1 || write(2, "x", 1) != 1) _exit(31);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: a file took a standard number; 2x: descriptor x is not the null "
                                       "device; 30, 31: reading or writing them failed";
}

}  // namespace
}  // namespace veshdlc::testing

#endif  // _WIN32
