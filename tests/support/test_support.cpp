/*
 * Gives tests throwaway folders, hand-built table files and two ways to run the tool: in-process,
 * with string streams behind its console, and as a real child process. In-process runs go through
 * run_steps, which turns a run_aborted exception into status 1. For a child, the tool_process
 * constructor forks and execs; finish, reached from wait, kill_now or the destructor, then drains
 * both pipes, reaps the child and resets pid_. After that reset a further wait or kill_now reports
 * that the executable was not started. The child-process half is built only outside Windows.
 */
#include "support/test_support.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "run/console.hpp"
#include "run/vesh_tables.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace veshdlc::testing {

temp_folder::temp_folder(folder_place place) {
  std::random_device seed;
  std::mt19937_64 random(seed());
  std::filesystem::path base = std::filesystem::temp_directory_path();
  std::error_code ec;
  // With the error_code overload a host without /dev/shm yields false instead of an exception, and
  // the system's temporary folder stays the base.
  if (place == folder_place::memory && std::filesystem::is_directory("/dev/shm", ec)) base = "/dev/shm";
  // create_directory returns false when the folder already exists, so a name collision draws
  // another number; other failures throw and end the loop.
  do {
    path_ = base / ("veshdlc-test-" + std::to_string(random()));
  } while (!std::filesystem::create_directory(path_));
}

temp_folder::~temp_folder() {
  // The error_code overload reports a failed removal without throwing, since an exception leaving
  // a destructor would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path temp_folder::operator/(std::string_view name) const {
  return path_ / path_from_utf8(name);
}

void temp_folder::write(std::string_view name, std::string_view bytes) const {
  const std::filesystem::path target = *this / name;
  // Lets a test write "sub/t_item.tbl" without creating "sub" first.
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty string, just like an empty file; exists tells a
// missing one apart.
std::string temp_folder::read(std::string_view name) const {
  std::ifstream in(*this / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool temp_folder::exists(std::string_view name) const {
  return std::filesystem::exists(*this / name);
}

std::string le16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

std::string le32(std::uint32_t v) {
  std::string out;
  // Lowest byte first: 0x12345678 becomes 78 56 34 12.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// The header takes 8 bytes and each entry 64 + 4 * 4 = 80, so body starts at 88 with one entry and
// at 168 with two. The offsets in the entries are written as given; the caller has to work them
// out from these sizes.
std::string table_bytes(const std::vector<entry_spec>& entries, std::string_view body) {
  std::string out = "#TBL" + le32(static_cast<std::uint32_t>(entries.size()));
  for (const entry_spec& e : entries) {
    std::string name = e.name;
    // Pads a short name with zeros and cuts a longer one; a name of 64 bytes or more leaves no
    // terminating zero.
    name.resize(64, '\0');
    out += name + le32(e.crc) + le32(e.start_offset) + le32(e.entry_length) + le32(e.num_entries);
  }
  out += body;
  return out;
}

run_result run_tool(const std::filesystem::path& folder, std::string_view input) {
  return run_steps(
      folder, [](vesh_tables& tables) { tables.run(); }, input);
}

run_result run_steps(const std::filesystem::path& folder, const std::function<void(vesh_tables&)>& steps,
                     std::string_view input) {
  std::istringstream in{std::string(input)};
  std::ostringstream out;
  console con(in, out);
  run_result result;
  // Only run_aborted becomes a status; other exceptions reach the test. The output is taken after
  // the try block, so text printed before an abort is kept.
  try {
    vesh_tables tables(folder, folder / kSchemaFileName, con);
    steps(tables);
  } catch (const run_aborted&) {
    result.status = 1;
  }
  result.output = out.str();
  return result;
}

std::map<std::string, std::string> files_in(const std::filesystem::path& folder, std::string_view skip) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // Folders themselves are not recorded, so an empty one leaves no trace in the map.
    if (entry.is_directory()) continue;
    std::string name = utf8_from_path(entry.path().lexically_relative(folder));
    // Compared with the whole relative path: "a.tbl" does not leave out "sub/a.tbl".
    if (name == skip) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files.emplace(std::move(name), bytes.str());
  }
  return files;
}

std::vector<std::string> temporaries_in(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string name = utf8_from_path(entry.path().filename());
    // Only the last path component is searched, so a mark in the name of a parent folder does not
    // count, but the full path is returned.
    if (name.find(kTemporaryMark) != std::string::npos) found.push_back(utf8_from_path(entry.path()));
  }
  return found;
}

#ifndef _WIN32

namespace {

constexpr int kNoPrivilegeDropStatus = 125;
constexpr int kExecFailedStatus = 126;
constexpr uid_t kUnprivilegedId = 65534;

// Keeps the pipe ends from leaking through exec. A stray copy of a write end in the tool would
// hold off the end of file that its reader waits for. Copies made by dup2 do not inherit the flag,
// so descriptors 0 to 2 survive.
void close_on_exec(int fd) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

// Only async-signal-safe calls from here on: the child of fork.
[[noreturn]] void child_fail(int status, const char* text) {
  const ssize_t ignored = write(2, text, std::strlen(text));
  (void)ignored;
  // _exit skips the exit handlers and stdio buffers inherited from the test process, which must
  // not run or be flushed a second time.
  _exit(status);
}

}  // namespace

std::filesystem::path install_tool(const std::filesystem::path& folder) {
  const std::filesystem::path source = VESHDLC_TOOL_PATH;
  const std::filesystem::path tool = folder / source.filename();
  std::filesystem::copy_file(source, tool, std::filesystem::copy_options::overwrite_existing);
  // Group and others need read and execute because an unprivileged run executes the copy as a user
  // who does not own it.
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec |
                                         std::filesystem::perms::others_read |
                                         std::filesystem::perms::others_exec);
  return tool;
}

std::filesystem::path command_path() {
  return VESHDLC_COMMAND_PATH;
}

std::string executable_result::describe() const {
  if (privileges_kept) return "could not run as an unprivileged user";
  std::string text = timed_out ? "timed out, " : "";
  text += killed ? "ended by signal " + std::to_string(signal) : "exit code " + std::to_string(exit_code);
  if (!errors.empty()) text += "; standard error: " + errors;
  return text;
}

// pid_ is set last, so after a failed pipe or fork it is still -1 and finish reports that nothing
// was started. A failed exec looks different: the child exists, ends with status 126 and leaves
// its reason in errors.
tool_process::tool_process(const std::filesystem::path& tool, const executable_options& options)
    : timeout_(options.timeout) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  int err_pipe[2];
  if (options.input == input_mode::text && pipe(in_pipe) != 0) return;
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) return;
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
    if (fd >= 0) close_on_exec(fd);
  }
  const std::string path = tool.string();
  const std::vector<std::string> arguments = options.arguments;  // built before the fork
  const bool drop = options.unprivileged && geteuid() == 0;
  started_ = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    if (dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0) _exit(kExecFailedStatus);
    switch (options.input) {
      case input_mode::text:
        if (dup2(in_pipe[0], 0) < 0) child_fail(kExecFailedStatus, "dup2 failed");
        break;
      case input_mode::dev_null: {
        const int fd = open("/dev/null", O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0) child_fail(kExecFailedStatus, "cannot open /dev/null");
        break;
      }
      case input_mode::closed:
        close(0);
        break;
    }
    // execv comes after this, so a relative tool path would be looked up from the root folder;
    // pass an absolute one.
    if (chdir("/") != 0) child_fail(kExecFailedStatus, "chdir failed");
    if (options.file_size_limit != 0) {
      // Kept across exec: ignored, a write past the limit fails with EFBIG; by default it kills.
      signal(SIGXFSZ, options.limit_kills ? SIG_DFL : SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) child_fail(kExecFailedStatus, "setrlimit failed");
    }
    // The order matters: setgroups and setgid need the root rights that setuid gives away.
    if (drop &&
        (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0)) {
      child_fail(kNoPrivilegeDropStatus, "cannot drop privileges");
    }
    std::vector<char*> argv = {const_cast<char*>(path.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    child_fail(kExecFailedStatus, "execv failed");
  }
  // The parent must drop its copies of the child's ends. While it held a write end, reading the
  // output would never reach the end of file.
  if (in_pipe[0] >= 0) close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (in_pipe[1] >= 0) {
    // The input is small enough for the pipe's buffer; the end follows it. A child that ends before
    // it reads (one killed at once, say) must not take the tests down with SIGPIPE: the signal is
    // held back for the write and, when the write raised it, taken.
    sigset_t pipe_signal;
    sigset_t before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const ssize_t written = write(in_pipe[1], options.input_text.data(), options.input_text.size());
    if (written < 0 && errno == EPIPE) {
      // A zero timeout takes the pending signal without waiting. This has to happen before the old
      // mask returns, or the signal would be delivered then.
      const timespec now{0, 0};
      sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    close(in_pipe[1]);
  }
  // A failed fork also passes through the closing and writing above; with no reader left, that
  // write ends in EPIPE and is handled there.
  if (child < 0) {
    close(out_fd_);
    close(err_fd_);
    out_fd_ = err_fd_ = -1;
    return;
  }
  pid_ = child;
}

// Covers a test that leaves before calling wait or kill_now: the child is killed and reaped. After
// either call pid_ is -1 and nothing is left to do.
tool_process::~tool_process() {
  if (pid_ > 0) finish(true);
}

executable_result tool_process::wait() {
  return finish(false);
}

executable_result tool_process::kill_now() {
  return finish(true);
}

executable_result tool_process::finish(bool kill_first) {
  executable_result result;
  if (pid_ <= 0) {
    result.errors = "the executable was not started";
    return result;
  }
  // The child is not reaped until waitpid below, so pid_ still names it even if it has ended; in
  // that case its own exit status stands.
  if (kill_first) kill(pid_, SIGKILL);
  // Counted from the start of the child, not from this call: with a 60 s timeout, a wait called
  // after 50 s has 10 s left.
  const auto deadline = started_ + timeout_;
  int open_fds = 2;
  std::string* sinks[] = {&result.output, &result.errors};
  pollfd fds[] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
  // Both pipes are drained before waitpid, because a child blocked on a full pipe would never
  // exit. After a kill the loop goes on, so output already written is still collected.
  while (open_fds > 0) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 && !result.timed_out) {
      result.timed_out = true;
      kill(pid_, SIGKILL);
    }
    // Waits at most a second at a time: 1000 ms with 60000 left, 250 with 250 left. After the
    // timeout a fixed 1000 replaces the negative remainder, which poll would take as no limit.
    const int ready =
        poll(fds, 2, result.timed_out ? 1000 : static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int k = 0; k < 2; ++k) {
      // A hang-up is read as well, since only the read shows whether data remains or the end is
      // reached.
      if (fds[k].fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[k]->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[k].fd);
        // poll skips entries with a negative descriptor, so the other stream can go on alone.
        fds[k].fd = -1;
        --open_fds;
      }
    }
  }
  // Descriptors are still open here only when a failed poll broke the loop.
  for (const pollfd& p : fds) {
    if (p.fd >= 0) close(p.fd);
  }
  out_fd_ = err_fd_ = -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  result.elapsed = std::chrono::steady_clock::now() - started_;
  pid_ = -1;
  if (WIFSIGNALED(status)) {
    result.killed = true;
    result.signal = WTERMSIG(status);
  } else if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
    // Status and message must both match, so a tool that exits with 125 for its own reasons is not
    // mistaken for a failed privilege drop.
    result.privileges_kept =
        result.exit_code == kNoPrivilegeDropStatus && result.errors == "cannot drop privileges";
  }
  return result;
}

executable_result run_executable(const std::filesystem::path& tool, const executable_options& options) {
  tool_process process(tool, options);
  return process.wait();
}

#endif  // _WIN32

std::vector<std::filesystem::path> golden_folders() {
  std::vector<std::filesystem::path> folders;
  for (const std::filesystem::directory_entry& e :
       std::filesystem::directory_iterator(std::filesystem::path(VESHDLC_TEST_DATA_DIR) / "golden-cases")) {
    if (e.is_directory()) folders.push_back(e.path());
  }
  // directory_iterator gives no fixed order; sorting keeps the cases in the same sequence on every
  // host.
  std::sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace veshdlc::testing
