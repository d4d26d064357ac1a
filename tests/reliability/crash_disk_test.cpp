// The power-cut simulator itself: the file layer's operations reach the recording disk in order, and
// the crash model gives exactly the states that what was synced, and what was not, allows.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "base/file_system.hpp"
#include "reliability/crash_disk.hpp"
#include "support/test_support.hpp"

namespace veshdlc::testing {
namespace {

using kind = file_operation::kind;
using files = std::map<std::string, std::string>;

// Makes the recorded operations comparable with fixed text. A temporary name ends in six hex
// digits that a test can't predict, so the whole suffix is folded: ".t.tbl.veshdlc-tmp-0a1b2c" is
// listed as ".t.tbl.tmp". The leading dot stays, so a temporary file can still be told from a name
// without one.
std::vector<std::string> described(const std::vector<file_operation>& operations) {
  static const std::regex suffix(R"(\.veshdlc-tmp-[0-9a-f]{6})");
  std::vector<std::string> lines;
  for (const file_operation& op : operations)
    lines.push_back(std::regex_replace(op.describe(), suffix, ".tmp"));
  return lines;
}

// Each case runs one step in its own folder while a recording disk is the current file system,
// then compares the whole ordered list of operations. An extra, missing or reordered operation
// fails the case.
TEST(crash_disk, the_file_layer_changes_files_only_through_the_current_file_system) {
  struct step_case {
    const char* what;
    void (*step)(const temp_folder&);
    std::vector<std::string> expected;
  };
  const step_case cases[] = {
      {"a new file",
       [](const temp_folder& f) { replace_file(f / "new.json", "{}"); },
       {"create .new.json.tmp (file 0)", "write 2 bytes at byte 0 of file 0", "sync file 0", "close file 0",
        "rename .new.json.tmp to new.json"}},
      {"a file replaced keeps its permission bits",
       [](const temp_folder& f) { replace_file(f / "t.tbl", "abc"); },
       {"create .t.tbl.tmp (file 0)", "write 3 bytes at byte 0 of file 0", "sync file 0", "close file 0",
        "set the permissions of .t.tbl.tmp", "rename .t.tbl.tmp to t.tbl"}},
      {"a backup copy, its folder synced",
       [](const temp_folder& f) { copy_file_safely(f / "t.tbl", f / "t.tbl.original"); },
       {"create .t.tbl.original.tmp (file 0)", "write 5 bytes at byte 0 of file 0", "sync file 0", "close file 0",
        "set the times of .t.tbl.original.tmp", "set the permissions of .t.tbl.original.tmp",
        "rename .t.tbl.original.tmp to t.tbl.original", "sync the folder \"\""}},
      {"stale temporary files removed, nothing else",
       [](const temp_folder& f) {
         // These two writes set the stage and must not show up in the record: the case expects a
         // single removal and no create or write.
         f.write(".t.tbl.veshdlc-tmp-0a1b2c", "x");
         // Without the leading dot this is not a temporary name, so it has to survive. Its removal
         // would be listed as "remove t.tbl.tmp" and fail the case.
         f.write("t.tbl.veshdlc-tmp-0a1b2c", "x");
         remove_stale_temporaries(f.path());
       },
       {"remove .t.tbl.tmp"}},
      {"a folder synced", [](const temp_folder& f) { sync_folder(f.path()); }, {"sync the folder \"\""}},
  };
  for (const step_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder folder(folder_place::memory);
    // Written before the recorder is installed. Its five bytes are the "write 5 bytes" of the
    // backup case, and its presence is why replacing t.tbl also sets permissions while new.json
    // does not.
    folder.write("t.tbl", "table");
    recording_disk disk(folder.path());
    {
      // The inner scope ends the recording: the replace_file after it must reach the host's file
      // system and leave the record unchanged.
      const scoped_file_system recorded(disk);
      c.step(folder);
    }
    EXPECT_EQ(described(disk.operations()), c.expected);
    EXPECT_EQ(disk.outside_operations(), 0u);
    // Gone again: the host's file system.
    replace_file(folder / "after.json", "{}");
    EXPECT_EQ(disk.operations().size(), c.expected.size());
  }
}

// The file number ties create, write, sync and close together; operations that work on names alone
// leave it at -1. The offset isn't a parameter, so a write that starts elsewhere than the
// beginning sets it afterwards.
file_operation op(kind what, std::string path, std::string to = {}, std::string bytes = {}, int file = -1) {
  return {what, std::move(path), std::move(to), std::move(bytes), file};
}

// A table replaced as the tool does it, up to the step given: create a temporary file, write, sync,
// close, rename over the table, sync the folder.
std::vector<file_operation> replacing(bool sync_data, bool sync_folder) {
  std::vector<file_operation> ops = {op(kind::create, ".t.tmp", {}, {}, 0),
                                     op(kind::write, {}, {}, "new table", 0)};
  // Leaving this out lets the rename become durable before the bytes do, which is how a cut table
  // can appear under the final name.
  if (sync_data) ops.push_back(op(kind::sync, {}, {}, {}, 0));
  ops.push_back(op(kind::close, {}, {}, {}, 0));
  ops.push_back(op(kind::rename, ".t.tmp", "t"));
  if (sync_folder) ops.push_back(op(kind::sync_folder, ""));
  return ops;
}

// The table's file written from its second half to its first, renamed over the table and the
// folder synced, its data not.
std::vector<file_operation> written_out_of_order() {
  file_operation second = op(kind::write, {}, {}, "data", 0);
  // "data" fills bytes 4 to 7 and the later "head" bytes 0 to 3, so the complete file reads
  // "headdata" although its end was written first.
  second.offset = 4;
  return {op(kind::create, ".t.tmp", {}, {}, 0), second, op(kind::write, {}, {}, "head", 0),
          op(kind::close, {}, {}, {}, 0), op(kind::rename, ".t.tmp", "t"), op(kind::sync_folder, "")};
}

// Starts from a disk already holding t and m.json, applies the operations in order and returns the
// possible folders in the model's own order, which the tests rely on.
std::vector<files> states_after(const std::vector<file_operation>& ops, std::size_t limit = 64) {
  crash_model model(files{{"t", "old"}, {"m.json", "mod"}});
  for (const file_operation& o : ops) model.apply(o);
  std::vector<files> states;
  for (const disk_state& s : model.crash_states(limit)) states.push_back(s.files);
  return states;
}

TEST(crash_disk, a_power_cut_keeps_only_what_was_synced) {
  // The expected states are compared as an ordered list, beginning with the one where everything
  // arrived. Unsynced data then appears with 0, a half, a quarter and three quarters of its bytes,
  // rounded down: the 9 bytes of "new table" give "", "new " (4), "ne" (2) and "new ta" (6).
  struct model_case {
    const char* what;
    std::vector<file_operation> ops;
    std::vector<files> expected;
  };
  const model_case cases[] = {
      {"data and name synced: only the new table",
       replacing(true, true),
       {{{"t", "new table"}, {"m.json", "mod"}}}},
      {"data synced, the folder not: the old table or the temporary file may be back",
       replacing(true, false),
       {{{"t", "new table"}, {"m.json", "mod"}},
        {{"t", "old"}, {"m.json", "mod"}},
        {{"t", "old"}, {".t.tmp", "new table"}, {"m.json", "mod"}}}},
      {"renamed before its data was synced: the table may be empty or cut",
       replacing(false, true),
       {{{"t", "new table"}, {"m.json", "mod"}},
        {{"t", ""}, {"m.json", "mod"}},
        {{"t", "new "}, {"m.json", "mod"}},
        {{"t", "ne"}, {"m.json", "mod"}},
        {{"t", "new ta"}, {"m.json", "mod"}}}},
      {"pieces written at their offsets make one file, which may be cut like one written in order",
       written_out_of_order(),
       {{{"t", "headdata"}, {"m.json", "mod"}},
        {{"t", ""}, {"m.json", "mod"}},
        {{"t", "head"}, {"m.json", "mod"}},
        {{"t", "he"}, {"m.json", "mod"}},
        {{"t", "headda"}, {"m.json", "mod"}}}},
      {"a removal not yet synced may be undone",
       {op(kind::remove, "m.json")},
       {{{"t", "old"}}, {{"t", "old"}, {"m.json", "mod"}}}},
      {"times and permissions change no data",
       {op(kind::set_times, "t"), op(kind::set_permissions, "t")},
       {{{"t", "old"}, {"m.json", "mod"}}}},
  };
  for (const model_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(states_after(c.ops), c.expected);
  }
}

TEST(crash_disk, states_are_capped_with_the_extremes_first_and_synced_files_are_durable) {
  // Three files written and renamed, nothing synced: 5 name sets and 125 combinations of cuts.
  std::vector<file_operation> ops;
  // Each file has five possible contents, the full one and four cuts, hence 5 * 5 * 5 = 125
  // combinations, well above the limit of 20 asked for below.
  const char* const names[] = {"f0", "f1", "f2"};
  for (int f = 0; f < 3; ++f) {
    const std::string name = names[f];
    ops.push_back(op(kind::create, std::string(".") += name, {}, {}, f));
    ops.push_back(op(kind::write, {}, {}, std::string("data of ") += name, f));
    ops.push_back(op(kind::rename, std::string(".") += name, name));
  }
  const std::vector<files> states = states_after(ops, 20);
  // Fatal on purpose, since the checks below index into the list.
  ASSERT_EQ(states.size(), 20u);
  EXPECT_EQ(states[0], (files{{"f0", "data of f0"},
                              {"f1", "data of f1"},
                              {"f2", "data of f2"},
                              {"m.json", "mod"},
                              {"t", "old"}}));
  // The opposite extreme for data: every rename survived but none of the bytes did.
  EXPECT_EQ(states[1], (files{{"f0", ""}, {"f1", ""}, {"f2", ""}, {"m.json", "mod"}, {"t", "old"}}));
  // The opposite extreme for names: no create or rename survived, leaving only the starting files.
  EXPECT_EQ(states[2], (files{{"m.json", "mod"}, {"t", "old"}}));

  crash_model model(files{{"t", "old"}});
  for (const file_operation& o : replacing(true, false)) model.apply(o);
  // Even t, there from the start, doesn't count while its rename is pending, because a power cut
  // could still bring back the old table. Syncing the folder settles the name, and the data was
  // synced before.
  EXPECT_EQ(model.durable_files(), std::set<std::string>{});
  model.apply(op(kind::sync_folder, ""));
  EXPECT_EQ(model.durable_files(), std::set<std::string>{"t"});
}

}  // namespace
}  // namespace veshdlc::testing
