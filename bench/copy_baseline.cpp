// copy_baseline: what the tool's run is measured against. In the current folder, copies each
// "t_*.tbl.original" over its table through a buffer in memory and reads every "*.veshdlc.json"
// once: the bytes a run must at least move, in one process as the tool is, with one 4 MiB buffer
// used over and over. Each table is made durable as a run makes it: written to a temporary file
// beside it, synced, renamed over the table, and the folder synced once the last is in place.
// With --plain the copy is written straight over the table and nothing is synced.
//
// A benchmark's helper for POSIX hosts (it is not part of the Windows build).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<char> buffer(std::size_t{4} << 20);

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Copies from into to (through a synced temporary file beside it unless plain), or only reads
// from when to is empty.
bool copy_through_buffer(const std::filesystem::path& from, const std::filesystem::path& to, bool plain) {
  const int in = ::open(from.c_str(), O_RDONLY);
  if (in < 0) return false;
  std::string temporary_name(1, '.');
  temporary_name.append(to.string()).append(".copy-tmp");
  const std::filesystem::path temporary = to.empty() || plain ? to : std::filesystem::path(temporary_name);
  const int out = to.empty() ? -1 : ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  bool ok = to.empty() || out >= 0;
  while (ok) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (out >= 0 && !write_all(out, buffer.data(), static_cast<std::size_t>(n))) ok = false;
  }
  ::close(in);
  if (out >= 0) {
    if (!plain && ::fsync(out) != 0) ok = false;
    if (::close(out) != 0) ok = false;
    if (ok && !plain && std::rename(temporary.c_str(), to.c_str()) != 0) ok = false;
  }
  return ok;
}

bool sync_folder() {
  const int fd = ::open(".", O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool plain = argc > 1 && std::strcmp(argv[1], "--plain") == 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    bool ok = true;
    if (name.rfind("t_", 0) == 0 && ends_with(name, ".tbl.original")) {
      ok = copy_through_buffer(entry.path(), name.substr(0, name.size() - 9), plain);
    } else if (ends_with(name, ".veshdlc.json")) {
      ok = copy_through_buffer(entry.path(), {}, plain);
    }
    if (!ok) {
      std::perror(name.c_str());
      return 1;
    }
  }
  if (!plain && !sync_folder()) {
    std::perror(".");
    return 1;
  }
  return 0;
}
