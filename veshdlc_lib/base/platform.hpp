// What differs between Windows and the other hosts: where the executable lives, how the console
// takes UTF-8, how file names compare, and the few file calls that need the host's own API.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace veshdlc {

// The folder holding the running executable. Throws std::system_error when it cannot be found, or
// on Windows when its path is too long for the tool to list it.
std::filesystem::path executable_folder();

// Opens the null device on each of standard input, output and error that the tool was started
// without. Otherwise the next file the tool opens would take that descriptor's number: a pause
// would read a mod file's bytes as the user's line, and a message could be written into a table.
// Call it first, before any file is opened. Windows keeps those numbers taken, so nothing is done
// there.
void keep_standard_streams_open();

// Prepares std::cout for the tool's UTF-8 text. On Windows a real console gets the text through the
// wide console API, so every character shows whatever the console's code page; a file or a pipe
// gets it in text mode (each LF written as CR LF). Elsewhere nothing changes.
void prepare_console();

// The program's arguments after its name, as UTF-8. On Windows they are taken from the wide
// command line, since argv holds them in the ANSI code page, which cannot hold every name.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// True where the file system compares names without regard to letter case.
#ifdef _WIN32
constexpr bool kCaseInsensitiveNames = true;
#else
constexpr bool kCaseInsensitiveNames = false;
#endif

// Whether name ends with suffix as the host's file system compares names.
bool name_has_suffix(std::string_view name, std::string_view suffix);

// True where backups are made with the host's own copy call (copy_file_natively) rather than by
// reading and writing the bytes.
#ifdef _WIN32
constexpr bool kNativeFileCopy = true;
#else
constexpr bool kNativeFileCopy = false;
#endif

// Copies from over the existing file `to` with the host's copy call: CopyFileW on Windows, which
// keeps the attributes and the modification time; std::filesystem::copy_file elsewhere.
void copy_file_natively(const std::filesystem::path& from, const std::filesystem::path& to,
                        std::error_code& ec);

// Asks the host to put the data of the closed file at path on disk, as flush_to_disk does for an
// open stream: for a file that copy_file_natively filled, which the host's copy call leaves in the
// cache. On Windows a read-only file loses its read-only attribute for the flush and gets it back.
std::error_code flush_to_disk(const std::filesystem::path& path);

// Asks the host to put a folder's entries on disk: a file made or renamed in it keeps its name
// after a power cut only once they are. An empty path is the current folder. A file system that
// cannot sync a folder is not a failure. Windows has no such call, and nothing is done there: its
// renames write through instead (rename_replacing).
std::error_code sync_directory(const std::filesystem::path& folder);

// Renames from to `to`, replacing a file there, with std::filesystem::rename's results and errors.
// On Windows the call returns only once the rename is on disk (MoveFileExW with
// MOVEFILE_WRITE_THROUGH).
void rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Renames from to `to` only when nothing is there: a file at `to` is never replaced, and ec is then
// file_exists. Windows and Linux check and rename in one call; on a Linux file system without
// that call, and on other hosts, the check comes just before the rename.
void rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to,
                              std::error_code& ec);

// std::fopen for any path the host can name (wide paths on Windows). mode is an ASCII fopen mode,
// e.g. "rb" or "wbx" ("x": create the file, fail if it exists). Returns nullptr with errno set on
// failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Flushes the stream and asks the host to put the file's data on disk.
std::error_code flush_to_disk(std::FILE* file);

// Moves the stream's position to offset bytes from the file's start, with 64-bit offsets
// everywhere; a position past the end is where the next write extends the file to.
std::error_code seek_file(std::FILE* file, std::uint64_t offset);

// Flushes the stream and asks the host to start putting [offset, offset + size) of the file on
// disk, without waiting for it: a later flush_to_disk then has less left to wait for. Where the
// host has no such call, only the stream is flushed.
std::error_code start_writing_out(std::FILE* file, std::uint64_t offset, std::uint64_t size);

// A file's access and modification times at the host's full precision, kept only to be set on
// another file: seconds and nanoseconds since 1970 on POSIX hosts, seconds and 100-nanosecond
// ticks since 1601 on Windows.
struct file_times {
  std::int64_t access_seconds = 0;
  std::int64_t access_fraction = 0;
  std::int64_t modification_seconds = 0;
  std::int64_t modification_fraction = 0;
};

// Reserves room for at least `bytes` bytes in a buffer that is kept for many large files. Where
// the host offers it, a fresh allocation is backed by large pages: one page fault per 2 MB instead
// of one per 4 KB.
void reserve_large_buffer(std::string& buffer, std::size_t bytes);

// Prepares the heap for about `bytes` of allocations, most of them small, that the run keeps (the
// rows of the mod files, the tables' buffers): where the host offers it, they come from 2 MB pages,
// one page fault per 2 MB instead of one per 4 KB, and freed memory is kept for reuse. Call it
// before a second thread starts.
void prepare_heap(std::size_t bytes);

// A whole file mapped read-only into memory, its pages read in at once: the file's bytes without a
// copy and without fresh memory to clear. Empty where nothing is mapped.
struct mapped_bytes {
  const char* data = nullptr;
  std::size_t size = 0;
};

// Maps the whole file at path, which must hold at least one byte, where the host offers it (Linux);
// returns an empty mapping when it does not, or when anything fails: the caller then reads the file
// as usual, which reports what is wrong with it. The file must not be changed while it is mapped.
mapped_bytes map_file(const std::filesystem::path& path);

// Ends a mapping made by map_file; an empty one is left alone.
void unmap_file(mapped_bytes& mapped);

file_times read_file_times(const std::filesystem::path& path, std::error_code& ec);
void write_file_times(const std::filesystem::path& path, const file_times& times, std::error_code& ec);

}  // namespace veshdlc
