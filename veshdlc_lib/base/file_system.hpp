// The one way this tool changes files: every file it creates, writes, syncs, renames, copies or
// removes, every time or permission it sets and every folder it syncs goes through the process's
// current file_system. That is the host's own, unless a test has put another in its place for a
// while (scoped_file_system): one that records each operation to rebuild what a power cut after it
// could leave on disk, or one that fails a chosen operation as a full disk would. Reading does not
// go through it. The free functions of file_io.hpp are written on it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/platform.hpp"

namespace veshdlc {

// A new file open for writing. Every call answers the host's error, or nothing on success. Going
// without close() closes it without a word.
class file_output {
 public:
  virtual ~file_output() = default;

  // Writes all of bytes at offset, over what was there; the file grows to hold them, and bytes
  // between its old end and offset read as zero. May keep them in a buffer.
  virtual std::error_code write(std::uint64_t offset, std::string_view bytes) = 0;
  // Writes out what waits in the buffer and asks the host to put the file's data on disk.
  virtual std::error_code sync() = 0;
  virtual std::error_code close() = 0;
};

// The file operations; each answers the host's error, or nothing on success. An empty folder path
// is the current folder.
class file_system {
 public:
  virtual ~file_system() = default;

  // Creates the file at path, which must not exist (file_exists if it does), open for writing.
  // Returns nullptr with ec set on failure.
  virtual std::unique_ptr<file_output> create(const std::filesystem::path& path, std::error_code& ec) = 0;
  // Asks the host to put the data of the closed file at path on disk (flush_to_disk).
  virtual std::error_code sync_file(const std::filesystem::path& path) = 0;
  // Copies from over the existing file `to` with the host's copy call (copy_file_natively).
  virtual std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  virtual std::error_code set_times(const std::filesystem::path& path, const file_times& times) = 0;
  // Replaces the permission bits of the file at path.
  virtual std::error_code set_permissions(const std::filesystem::path& path,
                                          std::filesystem::perms perms) = 0;
  // Renames from to `to`, replacing a file there (rename_replacing).
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Renames from to `to` only when nothing is there, else answers file_exists
  // (rename_without_replacing).
  virtual std::error_code rename_without_replacing(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) = 0;
  // Removes the file at path.
  virtual std::error_code remove(const std::filesystem::path& path) = 0;
  // Puts the folder's entries on disk (sync_directory).
  virtual std::error_code sync_folder(const std::filesystem::path& folder) = 0;
};

// The host's own file operations.
file_system& host_file_system();

// The file system the tool's files are changed through now: the host's, or the one a
// scoped_file_system put in place.
file_system& current_file_system();

// While one lasts, the tool's files are changed through `replacement`, in every thread; the one
// before comes back when it ends. Put one in place before a run starts and end it after the run.
class scoped_file_system {
 public:
  explicit scoped_file_system(file_system& replacement);
  ~scoped_file_system();
  scoped_file_system(const scoped_file_system&) = delete;
  scoped_file_system& operator=(const scoped_file_system&) = delete;

 private:
  file_system* previous_;
};

}  // namespace veshdlc
