#include "base/platform.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <streambuf>
#include <string>
#include <string_view>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/mman.h>
#endif
#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#endif
#include <unistd.h>
#endif

#include "base/utf8.hpp"

namespace veshdlc {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

#ifdef _WIN32

constexpr std::uint64_t kTicksPerSecond = 10'000'000;  // FILETIME counts 100-nanosecond ticks

std::error_code last_error() { return {static_cast<int>(GetLastError()), std::system_category()}; }

std::uint64_t ticks(const FILETIME& t) {
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

FILETIME to_file_time(std::int64_t seconds, std::int64_t fraction) {
  const std::uint64_t v = static_cast<std::uint64_t>(seconds) * kTicksPerSecond + static_cast<std::uint64_t>(fraction);
  FILETIME t;
  t.dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFFu);
  t.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return t;
}

// A handle to an existing file or folder, with the given access; closes itself.
class attribute_handle {
 public:
  attribute_handle(const std::filesystem::path& path, DWORD access)
      : handle_(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)) {}
  ~attribute_handle() {
    if (valid()) CloseHandle(handle_);
  }
  attribute_handle(const attribute_handle&) = delete;
  attribute_handle& operator=(const attribute_handle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Standard output when it is a console: the UTF-8 text is converted to UTF-16 and shown with
// WriteConsoleW, so no character depends on the console's code page. LF goes out as CR LF, as in
// text mode. A UTF-8 sequence split between two writes waits in the buffer for its end.
class console_output : public std::streambuf {
 public:
  explicit console_output(HANDLE console) : console_(console) { setp(buffer_, buffer_ + kBufferSize); }

 protected:
  int_type overflow(int_type c) override {
    if (!write_buffer(false)) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }

  int sync() override { return write_buffer(true) ? 0 : -1; }

 private:
  static constexpr std::size_t kBufferSize = 4096;

  // Shows the buffered text; with `everything` false, an unfinished sequence at its end stays.
  bool write_buffer(bool everything) {
    const std::size_t size = static_cast<std::size_t>(pptr() - pbase());
    const std::size_t tail = everything ? 0 : unfinished_utf8_tail(std::string_view(pbase(), size));
    const bool shown = show(pbase(), size - tail);
    std::copy(pbase() + (size - tail), pptr(), buffer_);
    setp(buffer_, buffer_ + kBufferSize);
    pbump(static_cast<int>(tail));
    return shown;
  }

  // Invalid UTF-8 shows as U+FFFD.
  bool show(const char* text, std::size_t size) {
    if (size == 0) return true;
    const int length = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), wide.data(), length);
    std::wstring lines;
    lines.reserve(wide.size() + wide.size() / 16);
    for (const wchar_t c : wide) {
      if (c == L'\n') lines.push_back(L'\r');
      lines.push_back(c);
    }
    const wchar_t* rest = lines.data();
    DWORD left = static_cast<DWORD>(lines.size());
    while (left > 0) {
      DWORD written = 0;
      if (!WriteConsoleW(console_, rest, left, &written, nullptr) || written == 0) return false;
      rest += written;
      left -= written;
    }
    return true;
  }

  HANDLE console_;
  char buffer_[kBufferSize];
};

// _wopen's flags for an fopen mode; `x` becomes _O_EXCL, which the C runtime's own fopen may not
// know. The mode without its `x` is left in fd_mode, for _wfdopen.
int open_flags(const char* mode, std::wstring& fd_mode) {
  int flags = 0;
  for (const char* c = mode; *c != '\0'; ++c) {
    switch (*c) {
      case 'r':
        flags |= _O_RDONLY;
        break;
      case 'w':
        flags |= _O_WRONLY | _O_CREAT | _O_TRUNC;
        break;
      case 'a':
        flags |= _O_WRONLY | _O_CREAT | _O_APPEND;
        break;
      case '+':
        flags = (flags & ~(_O_RDONLY | _O_WRONLY)) | _O_RDWR;
        break;
      case 'b':
        flags |= _O_BINARY;
        break;
      case 'x':
        flags |= _O_EXCL;
        continue;
      default:
        break;
    }
    fd_mode.push_back(static_cast<wchar_t>(*c));
  }
  return flags;
}

#else

// Answers of fsync that mean the file system cannot sync this file or folder, not that it failed
// to: the data is then as safe as it can be made.
bool cannot_sync(int error) { return error == EINVAL || error == EROFS || error == ENOTSUP; }

// Opens path with flags and syncs it.
std::error_code open_and_sync(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  if (fsync(fd) != 0 && !cannot_sync(errno)) ec.assign(errno, std::generic_category());
  close(fd);
  return ec;
}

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
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    if (buffer.size() > kMaxPathLength) {
      throw std::system_error(std::make_error_code(std::errc::filename_too_long),
                              "Cannot find the executable's folder");
    }
    buffer.resize(buffer.size() * 2);
  }
  std::filesystem::path folder = std::filesystem::path(buffer).parent_path();
  // The C runtime lists a folder through a MAX_PATH buffer and, when the path does not fit, lists
  // another folder without a word; so the tool stays out of folders longer than Windows allows a
  // folder to be (room is left for an 8.3 file name).
  constexpr std::size_t kMaxFolderLength = MAX_PATH - 12;
  if (folder.native().size() > kMaxFolderLength) {
    const std::u8string shown = folder.u8string();
    throw std::system_error(std::make_error_code(std::errc::filename_too_long),
                            "Cannot work in " + std::string(shown.begin(), shown.end()) +
                                ": its path is longer than " + std::to_string(kMaxFolderLength) +
                                " characters");
  }
  return folder;
#else
  return std::filesystem::read_symlink("/proc/self/exe").parent_path();
#endif
}

void keep_standard_streams_open() {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // Lower numbers are open by now, so the null device takes this one.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
#endif
}

void prepare_console() {
#ifdef _WIN32
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (out != nullptr && out != INVALID_HANDLE_VALUE && GetConsoleMode(out, &mode)) {
    // Never destroyed: std::cout is flushed into it when the program ends.
    static console_output* const console = new console_output(out);
    std::cout.flush();
    std::cout.rdbuf(console);
  } else {
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_TEXT);
  }
#endif
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
#ifdef _WIN32
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 1; i < count; ++i) {
      const std::u8string text = std::filesystem::path(wide[i]).u8string();
      arguments.emplace_back(text.begin(), text.end());
    }
    LocalFree(wide);
    return arguments;
  }
#endif
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

bool name_has_suffix(std::string_view name, std::string_view suffix) {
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
  std::wstring fd_mode;
  const int flags = open_flags(mode, fd_mode);
  const int fd = _wopen(path.c_str(), flags | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  std::FILE* file = _wfdopen(fd, fd_mode.c_str());
  if (file == nullptr) {
    const int error = errno;
    _close(fd);
    errno = error;
  }
  return file;
#else
  return std::fopen(path.c_str(), mode);
#endif
}

void copy_file_natively(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code& ec) {
  ec.clear();
#ifdef _WIN32
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) ec = last_error();
#else
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
#endif
}

std::error_code flush_to_disk(std::FILE* file) {
  if (std::fflush(file) != 0) return {errno, std::generic_category()};
#ifdef _WIN32
  if (_commit(_fileno(file)) != 0) return {errno, std::generic_category()};
#else
  // EINVAL: a file system that cannot sync this file; the data is as safe as it can be made.
  if (fsync(fileno(file)) != 0 && errno != EINVAL) return {errno, std::generic_category()};
#endif
  return {};
}

std::error_code seek_file(std::FILE* file, std::uint64_t offset) {
#ifdef _WIN32
  using file_offset = __int64;
#else
  using file_offset = off_t;
#endif
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<file_offset>::max())) {
    return std::make_error_code(std::errc::file_too_large);
  }
  errno = 0;
#ifdef _WIN32
  const int failed = _fseeki64(file, static_cast<file_offset>(offset), SEEK_SET);
#else
  const int failed = fseeko(file, static_cast<file_offset>(offset), SEEK_SET);
#endif
  if (failed != 0) return {errno, std::generic_category()};
  return {};
}

std::error_code start_writing_out(std::FILE* file, std::uint64_t offset, std::uint64_t size) {
  if (std::fflush(file) != 0) return {errno, std::generic_category()};
#if defined(__linux__) && defined(SYNC_FILE_RANGE_WRITE)
  // Only a hint: a file system without the call loses nothing but the head start.
  ::sync_file_range(fileno(file), static_cast<off_t>(offset), static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE);
#else
  (void)offset;
  (void)size;
#endif
  return {};
}

std::error_code flush_to_disk(const std::filesystem::path& path) {
#ifdef _WIN32
  // FlushFileBuffers takes only a handle that may write, which a read-only file does not give.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) {
    DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;  // the value for "no attributes"
    if (!SetFileAttributesW(path.c_str(), writable)) return last_error();
  }
  std::error_code ec;
  {
    attribute_handle file(path, GENERIC_WRITE);
    if (!file.valid() || !FlushFileBuffers(file.get())) ec = last_error();
  }
  if (read_only && !SetFileAttributesW(path.c_str(), attributes) && !ec) ec = last_error();
  return ec;
#else
  return open_and_sync(path.c_str(), O_RDONLY);
#endif
}

std::error_code sync_directory([[maybe_unused]] const std::filesystem::path& folder) {
#ifdef _WIN32
  return {};
#else
  return open_and_sync(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY);
#endif
}

void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) {
#ifdef _WIN32
  // The checks and errors of std::filesystem::rename in MinGW-w64's C++ library, whose messages
  // the tool has always shown; only the write-through is new.
  namespace fs = std::filesystem;
  ec.clear();
  const fs::file_status target = fs::status(to, ec);
  if (target.type() == fs::file_type::not_found) {
    ec.clear();
  } else if (ec) {
    return;
  }
  if (fs::exists(target)) {
    const fs::file_status source = fs::status(from, ec);
    if (ec) return;
    if (fs::is_directory(target) != fs::is_directory(source)) {
      ec = std::make_error_code(fs::is_directory(target) ? std::errc::is_a_directory : std::errc::not_a_directory);
      return;
    }
  }
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    ec = std::make_error_code(GetLastError() == ERROR_ACCESS_DENIED ? std::errc::permission_denied
                                                                    : std::errc::io_error);
  }
#else
  std::filesystem::rename(from, to, ec);
#endif
}

void rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::error_code& ec) {
  ec.clear();
#ifdef _WIN32
  // Without MOVEFILE_REPLACE_EXISTING the call fails when `to` exists.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    ec = error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? std::make_error_code(std::errc::file_exists)
                                                                     : last_error();
  }
#else
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    ec = {errno, std::generic_category()};
    return;
  }
#endif
  if (std::filesystem::exists(std::filesystem::symlink_status(to, ec))) {
    ec = std::make_error_code(std::errc::file_exists);
    return;
  }
  ec.clear();
  std::filesystem::rename(from, to, ec);
#endif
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
  if (!file.valid() || !SetFileTime(file.get(), nullptr, &access, &modification)) ec = last_error();
#else
  struct timespec values[2];
  values[0].tv_sec = static_cast<time_t>(times.access_seconds);
  values[0].tv_nsec = static_cast<long>(times.access_fraction);
  values[1].tv_sec = static_cast<time_t>(times.modification_seconds);
  values[1].tv_nsec = static_cast<long>(times.modification_fraction);
  if (utimensat(AT_FDCWD, path.c_str(), values, 0) != 0) ec.assign(errno, std::generic_category());
#endif
}

void reserve_large_buffer(std::string& buffer, std::size_t bytes) {
  if (buffer.capacity() >= bytes) return;
  buffer.reserve(bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only the whole 2 MB pages inside the buffer; a refusal only costs the large pages.
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + buffer.capacity()) & ~(kHugePage - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

mapped_bytes map_file(const std::filesystem::path& path) {
  mapped_bytes mapped;
#ifdef __linux__
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return mapped;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (at != MAP_FAILED) {
      mapped.data = static_cast<const char*>(at);
      mapped.size = size;
    }
  }
  ::close(fd);
#else
  (void)path;
#endif
  return mapped;
}

void unmap_file(mapped_bytes& mapped) {
#ifdef __linux__
  if (mapped.data != nullptr) ::munmap(const_cast<char*>(mapped.data), mapped.size);
#endif
  mapped = mapped_bytes();
}

void prepare_heap(std::size_t bytes) {
#if defined(__linux__) && defined(__GLIBC__) && defined(MADV_HUGEPAGE)
  // glibc gives a second thread a heap of its own, which grows 4 KB page by page, and maps each
  // block above its threshold afresh. Here every thread allocates from the main heap, which grows
  // at once by `bytes` backed by 2 MB pages and keeps its memory; blocks up to 32 MB (all but the
  // largest table buffers, which are reserved once a run) come from it and are reused. Under a
  // sanitizer, or another malloc, mallopt refuses and nothing changes.
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  constexpr std::size_t kMost = std::size_t{1} << 30;
  if (bytes < 4 * kHugePage) return;
  bytes = std::min(bytes, kMost);
  if (mallopt(M_ARENA_MAX, 1) != 1) return;
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kMost));
  mallopt(M_TOP_PAD, static_cast<int>(bytes));
  // A block larger than what the heap has free makes it grow, by the block and the pad.
  void* probe = std::malloc(kHugePage);
  if (probe != nullptr) {
    const auto first = (reinterpret_cast<std::uintptr_t>(probe) + kHugePage - 1) & ~(kHugePage - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
    if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    std::free(probe);
  }
  mallopt(M_TOP_PAD, 16 << 20);
#else
  (void)bytes;
#endif
}

}  // namespace veshdlc
