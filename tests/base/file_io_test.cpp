/*
 * Checks reading, comparing, replacing, copying and syncing files, and the removal of leftover
 * temporaries, against real files in a folder made for each test. Starting files are written with
 * a plain stream, so the functions under test do not prepare their own input. Most tests then
 * compare both the contents and the full list of names in the folder, which is how a forgotten
 * temporary shows up. Errors are compared by their message, with the reason taken from the host's
 * own error text. Write failures are provoked in a forked child under a file size limit, and the
 * parent then looks at what the child left on disk.
 */
#include "base/file_io.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace veshdlc {
namespace {

namespace fs = std::filesystem;

// Gives the path as UTF-8 on every host, where path.string() would use the host's narrow encoding.
// The bytes are copied one by one because a char8_t string does not convert to std::string.
std::string text_of(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Asks the library for the wording, since the text for the same error differs between hosts.
std::string error_text(std::errc error) {
  return std::make_error_code(error).message();
}

// Replaces whatever the file held. Binary mode keeps "\n" from becoming CR LF on Windows. A failed
// ASSERT here only returns from this helper; the calling test goes on, marked as failed.
void write_plain(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << text_of(path);
}

// Every byte value, repeated up to the given size.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  // 7 and 256 share no factor, so each run of 256 positions holds every byte value once: positions
  // 0, 1 and 2 give 0, 7 and 14, and position 37 gives 259 % 256 = 3.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  return bytes;
}

// The prefix must be followed by at least one lower-case hexadecimal digit and nothing else. The
// bare prefix is refused explicitly, because all_of is true for an empty range. How many digits
// there are is not checked.
bool has_hex_suffix(std::string_view name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix || name.size() == prefix.size()) return false;
  const std::string_view suffix = name.substr(prefix.size());
  return std::all_of(suffix.begin(), suffix.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Each test works in a fresh folder of its own; names() shows everything left in it.
class file_io_test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = fs::temp_directory_path() /
              ("veshdlc_file_io_" + std::to_string(random()) + "_" + std::to_string(random()));
    // create_directory returns false for a folder that already exists, so a clash of names stops
    // the test instead of mixing its files with others.
    ASSERT_TRUE(fs::create_directory(folder_));
  }

  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail a test that has passed.
    fs::remove_all(folder_, ignored);
  }

  // Lists files, links and folders at every depth, relative to the test's folder and with forward
  // slashes on all hosts, such as "sub" and "sub/a.tbl". The order of a directory iteration is
  // unspecified, hence the sort; expected lists must be sorted too.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder_)) {
      found.push_back(text_of(entry.path().lexically_relative(folder_).generic_u8string()));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Set by SetUp and removed with all its contents by TearDown.
  fs::path folder_;
};

TEST_F(file_io_test, replace_then_read_round_trips) {
  // All go to the same target, so the first write creates it and the later ones replace it. The
  // third needs its length given, since it begins with a zero byte; its CR LF and 0x1A would be
  // altered by a read or write in text mode on Windows. Ending with "x" after 1 MiB shows that
  // nothing of a longer predecessor stays.
  const std::string contents[] = {"", "abc", std::string("\0\xff\r\n\x1a", 5), pattern(1 << 20), "x"};
  const fs::path target = folder_ / "t_item.tbl";
  for (const std::string& bytes : contents) {
    replace_file(target, bytes);
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_EQ(names(), std::vector<std::string>{"t_item.tbl"});
  }
}

TEST_F(file_io_test, file_bytes_holds_each_file_in_turn) {
  // Mapped where the host maps files; an empty file, and one that measures 0 bytes but has
  // contents, are read.
  const fs::path file = folder_ / "t_item.tbl.original";
  // One object serves all the reads below, so each read has to let go of what the one before it
  // held.
  file_bytes bytes;
  for (const std::string& contents : {pattern(1 << 20), std::string(), std::string("x"), pattern(5000)}) {
    // The object may still map the previous contents here. Truncating a file makes mapped pages
    // past its new end unusable, so nothing may look at the old view between this write and the
    // next read.
    write_plain(file, contents);
    // The second argument is deliberately smaller than the file, 2500 for 5000 bytes, and must not
    // cut the view short.
    bytes.read(file, contents.size() / 2);
    EXPECT_EQ(bytes.view(), contents);
  }
  const fs::path other = folder_ / "t_text.tbl.original";
  write_plain(other, "other");
  bytes.read(other);
  EXPECT_EQ(bytes.view(), "other");
#ifdef __linux__
  bytes.read("/proc/self/status");
  EXPECT_EQ(bytes.view().substr(0, 5), "Name:");
  // The closing newline shows that the read went on to the end of the file rather than stopping at
  // a measured size.
  EXPECT_EQ(bytes.view().back(), '\n');
#endif
  EXPECT_THROW(bytes.read(folder_ / "missing.tbl"), io_error);
}

// The limit is an upper bound and not a demand: 0 gives an empty string, 300 gives exactly the
// whole file, and 100000 gives the same 300 bytes without an error.
TEST_F(file_io_test, read_file_prefix_stops_at_the_limit_or_the_end) {
  const fs::path file = folder_ / "t_item.tbl";
  const std::string bytes = pattern(300);
  write_plain(file, bytes);
  EXPECT_EQ(read_file_prefix(file, 0), "");
  EXPECT_EQ(read_file_prefix(file, 4), bytes.substr(0, 4));
  EXPECT_EQ(read_file_prefix(file, 300), bytes);
  EXPECT_EQ(read_file_prefix(file, 100000), bytes);
}

TEST_F(file_io_test, file_holds_only_the_same_bytes) {
  const fs::path file = folder_ / "t_item.tbl";
  const std::string bytes = pattern(200000);  // more than one piece
  write_plain(file, bytes);
  EXPECT_TRUE(file_holds(file, bytes));
  std::string last_differs = bytes;
  // Flips one bit of the last byte. The sizes are equal, so only a comparison that reaches the
  // last piece can notice it.
  last_differs.back() ^= 1;
  EXPECT_FALSE(file_holds(file, last_differs));
  // Here the shorter of the two is a prefix of the other, once on each side, so comparing only the
  // common part would wrongly report a match.
  EXPECT_FALSE(file_holds(file, bytes.substr(0, bytes.size() - 1)));
  EXPECT_FALSE(file_holds(file, bytes + "x"));
  write_plain(file, "");
  EXPECT_TRUE(file_holds(file, ""));
  // A missing file is an error even when compared with nothing; it must not pass for an empty
  // file.
  EXPECT_THROW(file_holds(folder_ / "missing.tbl", ""), io_error);
}

TEST_F(file_io_test, read_errors_name_the_file) {
  // The letter outside ASCII checks that the message carries the path as UTF-8.
  const fs::path missing = folder_ / u8"missing é.tbl";
  struct error_case {
    fs::path path;
    std::string message;
  };
  // The second path lies inside a folder that does not exist and gets the same reason as a missing
  // file. Reading a folder is checked only on POSIX hosts, where it fails with its own error.
  const error_case cases[] = {
      {missing, "Cannot read " + text_of(missing) + ": " + error_text(std::errc::no_such_file_or_directory)},
      {missing / "t_item.tbl", "Cannot read " + text_of(missing / "t_item.tbl") + ": " +
                                   error_text(std::errc::no_such_file_or_directory)},
#ifndef _WIN32
      {folder_, "Cannot read " + text_of(folder_) + ": " + error_text(std::errc::is_a_directory)},
#endif
  };
  for (const error_case& c : cases) {
    // The three ways of reading must all raise the same message for the same path.
    for (int way = 0; way < 3; ++way) {
      try {
        if (way == 0) {
          read_file_prefix(c.path, 4);
        } else if (way == 1) {
          read_file(c.path);
        } else {
          file_bytes bytes;
          bytes.read(c.path, 64);
        }
        ADD_FAILURE() << "no error for " << c.message;
      } catch (const io_error& e) {
        EXPECT_EQ(e.what(), c.message);
      }
    }
  }
}

TEST_F(file_io_test, failed_writes_leave_no_file) {
  const fs::path missing_folder = folder_ / "missing";
  const fs::path target = missing_folder / "t_item.tbl";
  // The temporary's name ends in digits the test cannot know, so the message is compared in two
  // parts, before and after them.
  const std::string expected_start =
      "Cannot write " + text_of(target) + ": creating .t_item.tbl" + std::string(kTemporaryMark);
  const std::string expected_end = " failed: " + error_text(std::errc::no_such_file_or_directory);
  try {
    replace_file(target, "abc");
    ADD_FAILURE() << "replace_file into a missing folder succeeded";
  } catch (const io_error& e) {
    const std::string message = e.what();
    // Strictly longer means that something stands between the two parts. It also keeps the
    // subtraction below from wrapping around.
    ASSERT_GT(message.size(), expected_start.size() + expected_end.size()) << message;
    EXPECT_EQ(message.substr(0, expected_start.size()), expected_start);
    EXPECT_EQ(message.substr(message.size() - expected_end.size()), expected_end);
  }

  const fs::path from = folder_ / "t_item.tbl";
  write_plain(from, "abc");
  EXPECT_THROW(copy_file_safely(from, missing_folder / "t_item.tbl.original"), io_error);
  try {
    // Here the source is what fails, so the message must say "Cannot read" and name the source,
    // not the copy.
    copy_file_safely(folder_ / "absent.tbl", folder_ / "absent.tbl.original");
    ADD_FAILURE() << "copy of a missing file succeeded";
  } catch (const io_error& e) {
    EXPECT_EQ(e.what(), "Cannot read " + text_of(folder_ / "absent.tbl") + ": " +
                            error_text(std::errc::no_such_file_or_directory));
  }
  // Only the source written above remains: no target, no temporary and no empty backup of the
  // absent file.
  EXPECT_EQ(names(), std::vector<std::string>{"t_item.tbl"});
}

TEST_F(file_io_test, copy_keeps_the_bytes) {
  const fs::path from = folder_ / "t_shop.tbl";
  const std::string bytes = pattern(70000);
  write_plain(from, bytes);
  copy_file_safely(from, folder_ / "t_shop.tbl.original");
  EXPECT_EQ(read_file(folder_ / "t_shop.tbl.original"), bytes);
  // The source must come through the copy unchanged, and the list below must show no temporary
  // beside the two files.
  EXPECT_EQ(read_file(from), bytes);
  EXPECT_EQ(names(), (std::vector<std::string>{"t_shop.tbl", "t_shop.tbl.original"}));
}

// Switches the current folder for a test and back.
class current_folder {
 public:
  // The old folder is stored by the initialiser, before the body changes it. The current folder
  // belongs to the whole process, so while this object lives every relative path in the program is
  // affected.
  explicit current_folder(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  // Runs as well when an exception leaves the scope, so later tests do not start in a folder that
  // has been removed.
  ~current_folder() { fs::current_path(previous_); }
  // A copy would switch the folder back a second time, at a moment of its own.
  current_folder(const current_folder&) = delete;
  current_folder& operator=(const current_folder&) = delete;

 private:
  fs::path previous_;
};

// A bare file name has an empty folder: the current one is synced, not "".
TEST_F(file_io_test, copy_to_a_bare_name_puts_it_in_the_current_folder) {
  write_plain(folder_ / "t_item.tbl", pattern(5000));
  {
    // Limited to this block so that the process has left the folder before TearDown removes it;
    // Windows does not remove a folder that is some process's current one.
    current_folder here(folder_);
    copy_file_safely("t_item.tbl", "t_item.tbl.original");
  }
  EXPECT_EQ(read_file(folder_ / "t_item.tbl.original"), pattern(5000));
  EXPECT_EQ(names(), (std::vector<std::string>{"t_item.tbl", "t_item.tbl.original"}));
}

TEST_F(file_io_test, sync_folder_syncs_folders_and_names_what_it_cannot_sync) {
  write_plain(folder_ / "t_item.tbl", "abc");
  const fs::path missing = folder_ / u8"missing é";
  struct sync_case {
    fs::path folder;
    std::string message;  // "" when the folder is synced
  };
  const sync_case cases[] = {
      {folder_, ""},
      {folder_ / ".", ""},
      {"", ""},  // the current folder
#ifndef _WIN32
      {missing, "Cannot sync the folder " + text_of(missing) + ": " +
                    error_text(std::errc::no_such_file_or_directory)},
      {folder_ / "t_item.tbl", "Cannot sync the folder " + text_of(folder_ / "t_item.tbl") + ": " +
                                   error_text(std::errc::not_a_directory)},
#endif
  };
  for (const sync_case& c : cases) {
    try {
      sync_folder(c.folder);
      // Reached only when nothing was thrown, so it fails for a case that expects a message. The
      // other way round, an unexpected error fails below, because its text is not "".
      EXPECT_EQ(c.message, "") << "no error for " << text_of(c.folder);
    } catch (const io_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  // Syncing must neither create nor remove anything in the folder.
  EXPECT_EQ(names(), std::vector<std::string>{"t_item.tbl"});
}

// Names a killed run may leave behind, and names that only look like them.
TEST_F(file_io_test, only_temporaries_of_the_tools_own_pattern_are_removed) {
  const std::string mark(kTemporaryMark);
  // The full pattern is a dot, the target's name, the mark and exactly six lower-case hexadecimal
  // digits. Each lookalike below departs from it somewhere.
  const std::vector<std::string> stale = {
      ".t_item.tbl" + mark + "0a9f3c",
      ".t_item.tbl.original" + mark + "ffffff",
      ".x" + mark + "000000",
      ".mod.veshdlc.json" + mark + "123abc",
  };
  const std::vector<std::string> lookalikes = {
      "t_item.tbl" + mark + "0a9f3c",  // no leading dot
      "." + mark + "0a9f3c",           // no target name
      mark.substr(1) + "0a9f3c",
      ".t_item.tbl" + mark + "0A9F3C",      // upper-case digits
      ".t_item.tbl" + mark + "0a9f3",       // five digits
      ".t_item.tbl" + mark + "0a9f3c0",     // seven digits
      ".t_item.tbl" + mark + "0a9g3c",      // not hexadecimal
      ".t_item.tbl" + mark + "0a9f3c.tbl",  // something after the digits
      ".t_item.tbl.veshdlc-tmp0a9f3c",      // the mark misspelt
      ".t_item.tbl.veshdlc_tmp_0a9f3c",
      ".t_item.tbl",
      "t_item.tbl",
      "t_item.tbl.original",
  };
  // Every name is both given to is_temporary_name and written to disk, so the check on names and
  // the removal are held to the same lists.
  for (const std::string& name : stale) {
    EXPECT_TRUE(is_temporary_name(name)) << name;
    write_plain(folder_ / name, "stale");
  }
  for (const std::string& name : lookalikes) {
    EXPECT_FALSE(is_temporary_name(name)) << name;
    write_plain(folder_ / name, "keep");
  }
  // Only regular files directly in the folder: not a folder with such a name, nor what is in it,
  // nor such a file in a subfolder.
  const std::string folder_name = ".t_shop.tbl" + mark + "abcdef";
  fs::create_directories(folder_ / folder_name);
  write_plain(folder_ / folder_name / "t_shop.tbl", "keep");
  fs::create_directories(folder_ / "sub");
  write_plain(folder_ / "sub" / (".t_item.tbl" + mark + "abcdef"), "keep");
  // Everything that has to survive, gathered as it is created. The stale names are left out on
  // purpose.
  std::vector<std::string> kept = lookalikes;
  kept.insert(kept.end(),
              {folder_name, folder_name + "/t_shop.tbl", "sub", "sub/.t_item.tbl" + mark + "abcdef"});
#ifndef _WIN32
  // A link with such a name is not this tool's file either; neither it nor its target is removed.
  write_plain(folder_ / "target.bin", "keep");
  // The link's target is a regular file, so a check that follows links would take the link for a
  // temporary; the link itself has to be examined.
  const std::string link_name = ".t_dlc.tbl" + mark + "abcdef";
  fs::create_symlink("target.bin", folder_ / link_name);
  kept.insert(kept.end(), {"target.bin", link_name});
#endif
  std::sort(kept.begin(), kept.end());

  remove_stale_temporaries(folder_);
  // One comparison proves both halves: a stale file still there would be an extra name, and a
  // lookalike removed would be a missing one.
  EXPECT_EQ(names(), kept);
  EXPECT_EQ(read_file(folder_ / "t_item.tbl"), "keep");
  remove_stale_temporaries(folder_ / "missing");  // a folder that is not there: nothing to do
}

#ifndef _WIN32

TEST_F(file_io_test, replace_keeps_the_permission_bits) {
  const fs::path target = folder_ / "t_item.tbl";
  // 0444 shows that a target its owner may not write is replaced all the same, and keeps that mode
  // afterwards.
  for (const mode_t mode : {0600, 0640, 0755, 0444, 0604}) {
    std::error_code ignored;
    // The round with 0444 leaves a file that write_plain could not open, so write permission is
    // given back first. In the first round the target does not exist yet, which is why the error
    // is ignored.
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ignored);
    write_plain(target, "old");
    ASSERT_EQ(chmod(target.c_str(), mode), 0);
    replace_file(target, "new bytes");
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds along with the permissions.
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(read_file(target), "new bytes");
  }
  EXPECT_EQ(names(), std::vector<std::string>{"t_item.tbl"});
}

TEST_F(file_io_test, copy_keeps_permission_bits_and_times_to_the_nanosecond) {
  struct times_case {
    mode_t mode;
    timespec access;
    timespec modification;
  };
  // Nanoseconds such as 123456789 would come back as 123456000 from a copy that kept only
  // microseconds. 0400 gives a copy that its owner may not write, and the time 0 must be kept as a
  // real time, not taken for "not set".
  const times_case cases[] = {
      {0644, {1000000000, 123456789}, {1100000000, 987654321}},
      {0400, {1600000000, 1}, {1500000000, 999999999}},
      {0751, {0, 0}, {2000000000, 500000000}},
  };
  int index = 0;
  for (const times_case& c : cases) {
    const fs::path from = folder_ / ("t_" + std::to_string(index) + ".tbl");
    const fs::path to = folder_ / ("t_" + std::to_string(index) + ".tbl.original");
    ++index;
    write_plain(from, pattern(1000));
    ASSERT_EQ(chmod(from.c_str(), c.mode), 0);
    // utimensat takes the access time first and the modification time second.
    const timespec times[2] = {c.access, c.modification};
    // Done after the write, which would otherwise set the modification time to the present.
    ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);

    copy_file_safely(from, to);

    struct stat st;
    // Taken before read_file below, because reading the copy can move its access time.
    ASSERT_EQ(stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode) << std::oct << c.mode;
    EXPECT_EQ(st.st_atim.tv_sec, c.access.tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, c.access.tv_nsec);
    EXPECT_EQ(st.st_mtim.tv_sec, c.modification.tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, c.modification.tv_nsec);
    EXPECT_EQ(read_file(to), pattern(1000));
  }
  // Three cases with a source and a copy each; a temporary left behind would raise the count.
  EXPECT_EQ(names().size(), 6u);
}

TEST_F(file_io_test, reads_files_whose_size_is_unknown_to_their_end) {
  // /proc files measure 0 bytes but have contents.
  const std::string status = read_file("/proc/self/status");
  EXPECT_EQ(status.substr(0, 5), "Name:");
  EXPECT_EQ(status.back(), '\n');
  EXPECT_EQ(read_file_prefix("/proc/self/status", 5), "Name:");
}

// Runs action in a child process that may write files of at most kFileSizeLimit bytes, and returns
// the message of the io_error it raised ("" when it raised none).
constexpr rlim_t kFileSizeLimit = 1024;

// The limit cannot be raised again once lowered without privileges, so it is set in a child and
// the parent stays free of it. The message comes back through a pipe and the outcome through the
// exit code. When the child does not deliver a message, the returned text describes that instead,
// and the caller's comparison fails showing it.
template <typename Action>
std::string io_error_with_small_file_limit(Action action) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG instead of killing
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    // Stays 3 when the limit cannot be set, so that action never runs without it.
    int status = 3;
    if (setrlimit(RLIMIT_FSIZE, &limit) == 0) {
      try {
        action();
        status = 1;
      } catch (const io_error& e) {
        const std::string message = e.what();
        status = write(pipe_ends[1], message.data(), message.size()) == static_cast<ssize_t>(message.size())
                     ? 0
                     : 4;
      } catch (...) {
        status = 2;
      }
    }
    // _exit skips the exit handlers and the flushing of inherited stream buffers, which would
    // otherwise print the parent's pending output twice.
    _exit(status);
  }
  // The read below ends only when no write end is open any more. With the parent's own end left
  // open it would wait forever.
  close(pipe_ends[1]);
  std::string message;
  char buffer[256];
  ssize_t got;
  // The pipe is emptied before waitpid, since a child blocked on a full pipe would never exit. If
  // fork failed there is no writer left, so the loop ends at once and the failure is reported
  // below.
  while ((got = read(pipe_ends[0], buffer, sizeof buffer)) > 0)
    message.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return "fork failed";
  if (!WIFEXITED(status)) return "child ended by signal " + std::to_string(WTERMSIG(status));
  if (WEXITSTATUS(status) != 0) {
    return "child exited with code " + std::to_string(WEXITSTATUS(status)) +
           " (1: no error, 2: another exception)";
  }
  return message;
}

// Takes the message apart from both ends: the target's path in front, the reason behind, and
// between them the step that failed, which must be writing the temporary, such as "writing
// .t_item.tbl", the mark and some digits. Creating or renaming it would not match.
void expect_write_failure(const std::string& message, const fs::path& target) {
  const std::string prefix = "Cannot write " + text_of(target) + ": ";
  const std::string reason = " failed: " + error_text(std::errc::file_too_large);
  ASSERT_GT(message.size(), prefix.size() + reason.size()) << message;
  EXPECT_EQ(message.substr(0, prefix.size()), prefix) << message;
  EXPECT_EQ(message.substr(message.size() - reason.size()), reason) << message;
  const std::string step = message.substr(prefix.size(), message.size() - prefix.size() - reason.size());
  const std::string temporary_prefix = "writing ." + text_of(target.filename()) + std::string(kTemporaryMark);
  EXPECT_TRUE(has_hex_suffix(step, temporary_prefix)) << message;
}

// Sizes past the limit: one the stream buffers whole, so that only its flush fails, and one that it
// writes through at once.
constexpr std::size_t kTooLarge[] = {kFileSizeLimit + 500, kFileSizeLimit * 16};

TEST_F(file_io_test, write_failures_leave_the_target_and_no_temporary) {
  const fs::path target = folder_ / "t_item.tbl";
  write_plain(target, "old bytes");
  for (const std::size_t size : kTooLarge) {
    // Built before the fork, so the child only has to write it: 1524 or 16384 bytes against a
    // limit of 1024.
    const std::string big = pattern(size);
    expect_write_failure(io_error_with_small_file_limit([&] { replace_file(target, big); }), target);
    // The child worked on the same folder, so the parent sees just what the failed write left: the
    // old contents, and in the list below no temporary.
    EXPECT_EQ(read_file(target), "old bytes");
    EXPECT_EQ(names(), std::vector<std::string>{"t_item.tbl"});
  }
}

TEST_F(file_io_test, failed_copy_leaves_no_partial_backup) {
  const fs::path from = folder_ / "t_item.tbl";
  const fs::path to = folder_ / "t_item.tbl.original";
  for (const std::size_t size : kTooLarge) {
    // The parent writes the source without a limit. In the child only writing is limited, so the
    // source is read normally and it is the copy that fails.
    write_plain(from, pattern(size));
    expect_write_failure(io_error_with_small_file_limit([&] { copy_file_safely(from, to); }), to);
    EXPECT_EQ(names(), std::vector<std::string>{"t_item.tbl"});
  }
}

#endif  // _WIN32

}  // namespace
}  // namespace veshdlc
