// End-to-end runs of the real executable over the golden game folders in data/golden-cases. Each
// NNN/ holds start/ (the folder before the run), expected/ (the whole folder after it), stdout.txt
// (the exact bytes on standard output) and status ("0" for a complete run, "1" for one that stopped).
// A run copies start/ and the executable into a fresh folder, starts the executable from another
// folder with 50 empty lines on standard input, and compares everything it can see afterwards.
#ifndef _WIN32

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace veshdlc {
namespace {

namespace fs = std::filesystem;

constexpr int kEmptyInputLines = 50;
constexpr std::chrono::seconds kRunTimeout{120};
constexpr std::string_view kBackupSuffix = ".original";

fs::path cases_folder() { return fs::path(VESHDLC_TEST_DATA_DIR) / "golden-cases"; }

// One golden folder, printed as its bare name so that test lists end in /NNN.
struct golden_case {
  std::string name;
};

void PrintTo(const golden_case& c, std::ostream* out) { *out << c.name; }

std::vector<golden_case> golden_cases() {
  std::vector<golden_case> cases;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(cases_folder(), ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_directory() && name.size() == 3 &&
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      cases.push_back({name});
    }
  }
  std::sort(cases.begin(), cases.end(), [](const golden_case& a, const golden_case& b) { return a.name < b.name; });
  return cases;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Bytes as one readable text: printable ASCII as is, everything else escaped, and each line
// shown on a line of its own after a bar so that trailing spaces and a missing line end show.
std::string escaped(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text = "    |";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '\n') {
      text += "\\n";
      if (i + 1 < bytes.size()) text += "\n    |";
    } else if (c == '\\') {
      text += "\\\\";
    } else if (c == '\t') {
      text += "\\t";
    } else if (c == '\r') {
      text += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      text += "\\x";
      text += kHex[c >> 4];
      text += kHex[c & 0xF];
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\n";
}

std::string first_difference(const std::string& got, const std::string& want) {
  const auto mismatch = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  const std::size_t offset = static_cast<std::size_t>(mismatch.first - got.begin());
  return "first difference at byte " + std::to_string(offset) + "; " + std::to_string(got.size()) +
         " bytes written, " + std::to_string(want.size()) + " expected";
}

// The files under root by relative path ('/'-separated), with their bytes; `skip` is left out.
std::map<std::string, std::string> files_under(const fs::path& root, const std::string& skip = "") {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_directory()) continue;
    const std::string name = entry.path().lexically_relative(root).generic_string();
    if (name != skip) files.emplace(name, read_bytes(entry.path()));
  }
  return files;
}

// Copies the tree with every file writable (the cases may be read-only), and gives each file its
// own modification time with nanoseconds, far from now, so that a backup that takes the wrong time
// (the time of the copy, a rounded time) shows.
void copy_start_folder(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  const fs::file_time_type base = fs::file_time_type::clock::now() - std::chrono::hours(24 * 1000);
  std::int64_t index = 0;
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path target = to / it->path().lexically_relative(from);
    if (it->is_directory()) {
      fs::create_directory(target);
      continue;
    }
    fs::copy_file(it->path(), target);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    ++index;
    fs::last_write_time(target, std::chrono::time_point_cast<fs::file_time_type::duration>(
                                    base + std::chrono::seconds(index * 3607) +
                                    std::chrono::nanoseconds(123456789 + index)));
  }
}

struct run_outcome {
  bool started = false;
  bool finished = false;  // false once started: it was killed after kRunTimeout
  int wait_status = 0;
  std::string out;
  std::string err;
};

// Runs tool with working_folder as the current folder, input as standard input, and standard
// output and error captured in files beside input.
run_outcome run_tool(const fs::path& working_folder, const fs::path& tool, const fs::path& input) {
  const fs::path out_file = input.parent_path() / "stdout.bin";
  const fs::path err_file = input.parent_path() / "stderr.bin";
  const std::string script = "cd \"$1\" && exec \"$2\" <\"$3\" >\"$4\" 2>\"$5\"";
  std::vector<std::string> args = {"sh",          "-c",          script,           "sh", working_folder.string(),
                                   tool.string(), input.string(), out_file.string(), err_file.string()};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  run_outcome outcome;
  pid_t child = 0;
  const int spawn_error = posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv.data(), environ);
  if (spawn_error != 0) {
    outcome.err = "posix_spawn failed: " + std::generic_category().message(spawn_error);
    return outcome;
  }
  outcome.started = true;
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  for (;;) {
    const pid_t done = waitpid(child, &outcome.wait_status, WNOHANG);
    if (done == child) {
      outcome.finished = true;
      break;
    }
    if (done < 0 || std::chrono::steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &outcome.wait_status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  outcome.out = read_bytes(out_file);
  outcome.err += read_bytes(err_file);
  return outcome;
}

std::string status_text(const run_outcome& outcome) {
  if (!outcome.started) return "not started: " + outcome.err;
  if (!outcome.finished) return "killed after " + std::to_string(kRunTimeout.count()) + " s";
  if (WIFSIGNALED(outcome.wait_status)) return "ended by signal " + std::to_string(WTERMSIG(outcome.wait_status));
  return "exit code " + std::to_string(WEXITSTATUS(outcome.wait_status));
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

class golden_test : public ::testing::TestWithParam<golden_case> {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("veshdlc_golden_" + GetParam().name + "_" + std::to_string(random()));
    fs::create_directories(root_);
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
};

TEST_P(golden_test, run_matches_expected_folder) {
  const fs::path case_folder = cases_folder() / GetParam().name;
  const fs::path game = root_ / "game folder";
  const fs::path tool_source = VESHDLC_TOOL_PATH;
  const fs::path tool = game / tool_source.filename();
  const std::string tool_name = tool_source.filename().string();

  copy_start_folder(case_folder / "start", game);
  fs::copy_file(tool_source, tool);
  fs::permissions(tool, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);

  // Modification times of everything before the run, by relative path.
  std::map<std::string, fs::file_time_type> times_before;
  std::set<std::string> start_files;
  for (const auto& [name, bytes] : files_under(case_folder / "start")) {
    start_files.insert(name);
    times_before[name] = fs::last_write_time(game / name);
  }

  const fs::path input = root_ / "stdin.txt";
  std::ofstream(input, std::ios::binary) << std::string(kEmptyInputLines, '\n');
  const run_outcome outcome = run_tool(root_, tool, input);

  // Exit status: a complete run exits with 0, a stopped one with anything else but a crash.
  const std::string want_status = read_bytes(case_folder / "status");
  const bool want_success = want_status.substr(0, 1) == "0";
  const bool exited = outcome.finished && WIFEXITED(outcome.wait_status);
  const bool succeeded = exited && WEXITSTATUS(outcome.wait_status) == 0;
  EXPECT_TRUE(exited && succeeded == want_success)
      << "expected " << (want_success ? "exit code 0" : "a non-zero exit code") << ", got " << status_text(outcome);

  const std::string want_out = read_bytes(case_folder / "stdout.txt");
  EXPECT_TRUE(outcome.out == want_out) << "standard output differs, " << first_difference(outcome.out, want_out)
                                       << "\n  written:\n"
                                       << escaped(outcome.out) << "  expected:\n"
                                       << escaped(want_out);

  // The folder, file by file.
  const std::map<std::string, std::string> got_files = files_under(game, tool_name);
  const std::map<std::string, std::string> want_files = files_under(case_folder / "expected");
  std::string problems;
  for (const auto& [name, bytes] : want_files) {
    const auto found = got_files.find(name);
    if (found == got_files.end()) {
      problems += "  missing: " + name + "\n";
    } else if (found->second != bytes) {
      problems += "  differs: " + name + ": " + first_difference(found->second, bytes) + "\n";
    }
  }
  for (const auto& [name, bytes] : got_files) {
    if (want_files.count(name) == 0) problems += "  extra: " + name + "\n";
  }
  EXPECT_TRUE(problems.empty()) << "the folder differs from expected/:\n" << problems;

  // Every new backup carries its table's modification time from before the run.
  for (const auto& [name, bytes] : want_files) {
    if (!ends_with(name, kBackupSuffix) || start_files.count(name) != 0) continue;
    const std::string table = name.substr(0, name.size() - kBackupSuffix.size());
    const auto before = times_before.find(table);
    std::error_code ec;
    const fs::file_time_type backup_time = fs::last_write_time(game / name, ec);
    if (before == times_before.end() || ec) continue;  // reported above as missing
    EXPECT_TRUE(backup_time == before->second)
        << "backup " << name << ": its modification time is "
        << std::chrono::duration_cast<std::chrono::nanoseconds>(backup_time - before->second).count()
        << " ns away from its table's before the run";
  }

  if (HasFailure() && !outcome.err.empty()) {
    std::cerr << "standard error of the run:\n" << escaped(outcome.err);
  }
}

INSTANTIATE_TEST_SUITE_P(cases, golden_test, ::testing::ValuesIn(golden_cases()),
                         [](const ::testing::TestParamInfo<golden_case>& info) { return info.param.name; });

}  // namespace
}  // namespace veshdlc

#endif  // _WIN32
