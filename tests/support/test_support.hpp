// Shared helpers for tests: temporary game folders, hand-built table files, and whole runs of the
// tool in-process on string streams.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace veshdlc {
class vesh_tables;
}

namespace veshdlc::testing {

// Whether this is a build with AddressSanitizer or ThreadSanitizer, where the executable runs several
// times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

// Where a temp_folder lies: the system's temporary folder, or a memory-backed one where the host
// has it (/dev/shm), for tests that run the tool thousands of times and would otherwise wait on
// the disk for each file it syncs.
enum class folder_place { temporary, memory };

// A fresh folder, removed with everything in it afterwards.
class temp_folder {
 public:
  explicit temp_folder(folder_place place = folder_place::temporary);
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const;

  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;
  bool exists(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

// Little-endian encoders written independently of the library's own.
std::string le16(std::uint16_t v);
std::string le32(std::uint32_t v);

// One directory entry of a hand-built table.
struct entry_spec {
  std::string name;
  std::uint32_t crc = 0;
  std::uint32_t start_offset = 0;
  std::uint32_t entry_length = 0;
  std::uint32_t num_entries = 0;
};

// "#TBL", the count, the entries, then body (rows and data area) as given.
std::string table_bytes(const std::vector<entry_spec>& entries, std::string_view body);

struct run_result {
  int status = 0;
  std::string output;
};

// Runs the tool's whole sequence on folder (schema file "veshdlc_schema.json" inside it), with
// input on standard input. Status 0 after a complete run, 1 after an abort.
run_result run_tool(const std::filesystem::path& folder, std::string_view input = std::string(50, '\n'));

// As run_tool, with `steps` doing on the tool what its whole sequence would.
run_result run_steps(const std::filesystem::path& folder, const std::function<void(vesh_tables&)>& steps,
                     std::string_view input = std::string(50, '\n'));

// The files below folder by '/'-separated relative path, with their bytes; `skip` is left out.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder, std::string_view skip = "");

// The golden game folders (data/golden-cases/NNN), in order.
std::vector<std::filesystem::path> golden_folders();

// The names of files below folder that have the pattern of the tool's temporary files.
std::vector<std::string> temporaries_in(const std::filesystem::path& folder);

#ifndef _WIN32

// Copies the real executable into folder, where it will work, and returns its path there.
std::filesystem::path install_tool(const std::filesystem::path& folder);

// The veshdlc executable of this build.
std::filesystem::path command_path();

// What standard input the executable gets.
enum class input_mode {
  text,      // a pipe holding input_text, then its end
  dev_null,  // /dev/null
  closed,    // no standard input at all
};

struct executable_options {
  std::vector<std::string> arguments;  // after the executable's name
  input_mode input = input_mode::text;
  std::string input_text = std::string(50, '\n');
  // When non-zero, the largest file the executable may write (RLIMIT_FSIZE). A write past it
  // fails with EFBIG, or, with limit_kills, the process is killed there by SIGXFSZ.
  std::uint64_t file_size_limit = 0;
  bool limit_kills = false;
  // When the tests run as root, run the executable as user and group 65534, so that permission
  // bits bind it.
  bool unprivileged = false;
  // A run still going after this long is killed and reported as timed out.
  std::chrono::milliseconds timeout{60000};
};

struct executable_result {
  bool timed_out = false;
  bool killed = false;           // ended by a signal
  int exit_code = -1;            // when it exited
  int signal = 0;                // when it was killed
  bool privileges_kept = false;  // could not run as an unprivileged user
  std::string output;            // standard output
  std::string errors;            // standard error
  std::chrono::duration<double> elapsed{};

  std::string describe() const;  // how it ended, for failure messages
};

// The real executable running in a child process, started from another folder than its own with
// standard output and error in pipes.
class tool_process {
 public:
  tool_process(const std::filesystem::path& tool, const executable_options& options = {});
  ~tool_process();
  tool_process(const tool_process&) = delete;
  tool_process& operator=(const tool_process&) = delete;

  // Waits for the end (killing it after the timeout) and collects what it wrote.
  executable_result wait();
  // Kills it with SIGKILL now (unless it has ended already) and collects what it wrote.
  executable_result kill_now();

 private:
  executable_result finish(bool kill_first);

  int pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::milliseconds timeout_;
  std::chrono::steady_clock::time_point started_;
};

// Runs the executable to its end.
executable_result run_executable(const std::filesystem::path& tool, const executable_options& options = {});

#endif  // _WIN32

}  // namespace veshdlc::testing
