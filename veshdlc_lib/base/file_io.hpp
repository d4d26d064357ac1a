// Whole-file reading and the safe ways this tool changes files: every file it writes is built in a
// dot-named temporary file in the target's folder and renamed over the target only when complete.
// Every change they make goes through the current file system (file_system.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace veshdlc {

// An I/O failure; what() says what failed, naming the file.
class io_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the whole file with one read.
std::string read_file(const std::filesystem::path& path);

// Reads the whole file with one read into bytes, reusing its capacity (a buffer kept across files
// spares the page faults of a fresh allocation for each).
void read_file_into(const std::filesystem::path& path, std::string& bytes);

// A whole file's bytes, kept for many files in turn: mapped into memory where the host offers it,
// or else read into a buffer whose capacity is reused. The bytes stay until the next read or the
// end of this object; the file must not be changed meanwhile.
class file_bytes {
 public:
  file_bytes() = default;
  ~file_bytes();
  file_bytes(const file_bytes&) = delete;
  file_bytes& operator=(const file_bytes&) = delete;

  // Takes the whole file in place of the bytes held so far; when it is read, the buffer first gets
  // room for at least `reserve` bytes. Throws io_error as read_file_into does.
  void read(const std::filesystem::path& path, std::size_t reserve = 0);
  std::string_view view() const { return mapped_ ? std::string_view(mapped_data_, mapped_size_) : buffer_; }

 private:
  void release();

  bool mapped_ = false;
  const char* mapped_data_ = nullptr;
  std::size_t mapped_size_ = 0;
  std::string buffer_;
};

// Reads at most max_bytes from the start of the file.
std::string read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes);

// Whether the file holds exactly these bytes, read a piece at a time. Throws io_error naming the
// file when it cannot be read.
bool file_holds(const std::filesystem::path& path, std::string_view bytes);

class temporary_file;

// A file replacing target, written in pieces at their offsets: the pieces go to a temporary file
// beside target (created here), which commit() puts on disk and renames over target. An existing
// target keeps its permission bits. Every step that fails throws io_error naming target; the
// temporary file is removed unless it was renamed into place.
class streamed_file {
 public:
  explicit streamed_file(const std::filesystem::path& target);
  ~streamed_file();
  streamed_file(const streamed_file&) = delete;
  streamed_file& operator=(const streamed_file&) = delete;

  // Writes bytes at offset of the file, which grows to hold them.
  void write(std::uint64_t offset, std::string_view bytes);
  void commit();

 private:
  bool exists_ = false;
  std::filesystem::perms permissions_ = std::filesystem::perms::none;
  std::unique_ptr<temporary_file> temporary_;
};

// Writes bytes to a temporary file beside target and renames it over target. An existing target
// keeps its permission bits. On failure the target is untouched and no temporary file remains.
void replace_file(const std::filesystem::path& target, std::string_view bytes);

// Copies from to a temporary file beside to, with its permission bits and access and modification
// times, puts it on disk, renames it to `to` and syncs the folder of `to`: once this returns, a
// power cut leaves the copy complete under its name. REQUIRES: `to` does not exist.
void copy_file_safely(const std::filesystem::path& from, const std::filesystem::path& to);

// Puts the folder's entries on disk, so that the files renamed into it since keep their names
// after a power cut (replace_file leaves that to a call of this once its last file is in place).
// Nothing is done on Windows, where each rename is on disk before it returns. Throws io_error
// naming the folder when the host fails to sync it; a file system that cannot sync a folder is
// not a failure. An empty path is the current folder.
void sync_folder(const std::filesystem::path& folder);

// The name pattern of this tool's temporary files: "." + target name + kTemporaryMark + suffix,
// where the suffix is kTemporarySuffixLength lower-case hexadecimal digits.
constexpr std::string_view kTemporaryMark = ".veshdlc-tmp-";
constexpr std::size_t kTemporarySuffixLength = 6;

// Whether a file name has the pattern of this tool's temporary files.
bool is_temporary_name(std::string_view name);

// Removes the regular files directly in folder whose names have the pattern of this tool's
// temporary files: what a run that was killed left behind. Anything else is left alone, and a file
// that cannot be removed is left without a word (a later write will report the folder's problem).
void remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace veshdlc
