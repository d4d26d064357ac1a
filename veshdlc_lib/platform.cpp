/*
 * Wraps host services whose calls differ between Windows and POSIX systems: finding the
 * executable, opening and flushing files, carrying file times over and asking for large memory
 * pages. The branch is chosen at compile time, and the Windows side shares a self-closing handle
 * and a pair of FILETIME conversions. File functions report failure through an error_code or a
 * null FILE pointer, while executable_folder throws. Times from read_file_times fit
 * write_file_times on the same host only, since the epoch and the unit of the fraction differ
 * between the branches.
 */
#include "platform.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/mman.h>
#endif
#include <unistd.h>
#endif

namespace veshdlc {

namespace {

// Folds ASCII letters only; the bytes of other UTF-8 characters pass unchanged, so É and é stay
// different.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

#ifdef _WIN32

constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100-nanosecond ticks

// Call it straight after the failing function, before another Windows call can replace the
// thread's error code.
std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::uint64_t ticks(const FILETIME& t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

// Joins what read_file_times split: 3 seconds and a fraction of 5 give 30,000,005 ticks.
FILETIME to_file_time(std::int64_t seconds, std::int64_t fraction) {
  const std::uint64_t v = static_cast<std::uint64_t>(seconds) * kTicksPerSecond + static_cast<std::uint64_t>(fraction);
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return t;
}

// A handle for reading or setting a file's attributes; closes itself.
class attribute_handle {
 public:
  // The sharing flags let the open succeed beside other users of the file, and
  // FILE_FLAG_BACKUP_SEMANTICS lets the path be a folder too.
  attribute_handle(const std::filesystem::path& path, DWORD access)
      : handle_(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~attribute_handle() {
    if (valid()) CloseHandle(handle_);
  }
  // A copy would close the same handle twice.
  attribute_handle(const attribute_handle&) = delete;
  attribute_handle& operator=(const attribute_handle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

#endif

}  // namespace

std::filesystem::path executable_folder() {
#ifdef _WIN32
  // GetModuleFileNameW truncates silently when the buffer is short: grow it until the name fits.
  constexpr std::size_t kMaxPathLength = 32768;  // the longest path Windows handles, in UTF-16 units
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) throw std::system_error(last_error(), "Cannot find the executable's folder");
    // A truncated name returns the full buffer size, so only a smaller length proves that the name
    // is whole.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    // The buffer doubles from 260 to 33,280 units, so the loop gives up only after a try with more
    // room than the longest path needs.
    if (buffer.size() > kMaxPathLength) {
      throw std::system_error(std::make_error_code(std::errc::filename_too_long),
                              "Cannot find the executable's folder");
    }
    buffer.resize(buffer.size() * 2);
  }
  return std::filesystem::path(buffer).parent_path();
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

void prepare_console() {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
}

bool name_has_suffix(std::string_view name, std::string_view suffix) {
  // Without this check the subtraction below would wrap around and substr would throw.
  if (suffix.size() > name.size()) return false;
  const std::string_view tail = name.substr(name.size() - suffix.size());
  if constexpr (kCaseInsensitiveNames) {
    return std::equal(tail.begin(), tail.end(), suffix.begin(),
                      [](char a, char b) { return ascii_lower(a) == ascii_lower(b); });
  } else {
    return tail == suffix;
  }
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode;
  for (const char* c = mode; *c != '\0'; ++c) wide_mode.push_back(static_cast<wchar_t>(*c));
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

std::error_code flush_to_disk(std::FILE* file) {
  // fflush hands the C library's buffer to the system; only then can the sync below push those
  // bytes to the disk.
  if (std::fflush(file) != 0) return {errno, std::generic_category()};
#ifdef _WIN32
  if (_commit(_fileno(file)) != 0) return {errno, std::generic_category()};
#else
  // EINVAL: a file system that cannot sync this file; the data is as safe as it can be made.
  if (fsync(fileno(file)) != 0 && errno != EINVAL) return {errno, std::generic_category()};
#endif
  return {};
}

file_times read_file_times(const std::filesystem::path& path, std::error_code& ec) {
  ec.clear();
  file_times times;
#ifdef _WIN32
  attribute_handle file(path, FILE_READ_ATTRIBUTES);
  FILETIME access;
  FILETIME modification;
  if (!file.valid() || !GetFileTime(file.get(), nullptr, &access, &modification)) {
    ec = last_error();
    return times;
  }
  // 30,000,005 ticks become 3 seconds and a fraction of 5. These seconds count from 1601, and the
  // fraction is in 100-nanosecond ticks, not nanoseconds as in the other branch.
  times.access_seconds = static_cast<std::int64_t>(ticks(access) / kTicksPerSecond);
  times.access_fraction = static_cast<std::int64_t>(ticks(access) % kTicksPerSecond);
  times.modification_seconds = static_cast<std::int64_t>(ticks(modification) / kTicksPerSecond);
  times.modification_fraction = static_cast<std::int64_t>(ticks(modification) % kTicksPerSecond);
#else
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    ec.assign(errno, std::generic_category());
    return times;
  }
  times.access_seconds = st.st_atim.tv_sec;
  times.access_fraction = st.st_atim.tv_nsec;
  times.modification_seconds = st.st_mtim.tv_sec;
  times.modification_fraction = st.st_mtim.tv_nsec;
#endif
  return times;
}

void write_file_times(const std::filesystem::path& path, const file_times& times, std::error_code& ec) {
  ec.clear();
#ifdef _WIN32
  attribute_handle file(path, FILE_WRITE_ATTRIBUTES);
  const FILETIME access = to_file_time(times.access_seconds, times.access_fraction);
  const FILETIME modification = to_file_time(times.modification_seconds, times.modification_fraction);
  // The null pointer leaves the creation time as it is.
  if (!file.valid() || !SetFileTime(file.get(), nullptr, &access, &modification)) ec = last_error();
#else
  // utimensat expects the access time first and the modification time second.
  struct timespec values[2];
  values[0].tv_sec = static_cast<time_t>(times.access_seconds);
  values[0].tv_nsec = static_cast<long>(times.access_fraction);
  values[1].tv_sec = static_cast<time_t>(times.modification_seconds);
  values[1].tv_nsec = static_cast<long>(times.modification_fraction);
  if (utimensat(AT_FDCWD, path.c_str(), values, 0) != 0) ec.assign(errno, std::generic_category());
#endif
}

void reserve_large_buffer(std::string& buffer, std::size_t bytes) {
  // A buffer that is already large enough returns here, so the advice below is given only after
  // growth.
  if (buffer.capacity() >= bytes) return;
  buffer.reserve(bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only the whole 2 MB pages inside the buffer; a refusal only costs the large pages.
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  // Rounds the start up and the end down to 2 MB: a buffer from 3 MB to 9 MB gets advice for 4 MB
  // to 8 MB. A small buffer may hold no whole page, and then end is not above first.
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + buffer.capacity()) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace veshdlc
