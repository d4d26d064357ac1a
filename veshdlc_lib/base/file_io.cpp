#include "base/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>
#include <vector>

#include "base/file_system.hpp"
#include "base/platform.hpp"

namespace veshdlc {

namespace {

// How much more is asked for at a time when a file turns out longer than it measured.
constexpr std::size_t kGrowthStep = 64 * 1024;
// Random hexadecimal digits in a temporary file's name, and the names tried before giving up.
constexpr int kSuffixDigits = static_cast<int>(kTemporarySuffixLength);
constexpr int kNameAttempts = 100;

struct file_closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// A path in messages: UTF-8, as the console shows it.
std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string error_text(int error) {
  return std::generic_category().message(error);
}

[[noreturn]] void fail_read(const std::filesystem::path& path, const std::string& reason) {
  throw io_error("Cannot read " + path_text(path) + ": " + reason);
}

// Reads into bytes, whose earlier contents are dropped and whose capacity is reused.
void read_up_to(const std::filesystem::path& path, std::size_t limit, std::string& bytes) {
  errno = 0;
  file_ptr file(open_file(path, "rb"));
  if (!file) fail_read(path, error_text(errno));
  std::setvbuf(file.get(), nullptr, _IONBF, 0);  // the read goes straight into the string
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) fail_read(path, ec.message());

  // Resizing without clearing first zero-fills only what the buffer did not hold before.
  bytes.resize(static_cast<std::size_t>(std::min<std::uintmax_t>(size, limit)));
  std::size_t filled = std::fread(bytes.data(), 1, bytes.size(), file.get());
  // A file that grew since it was measured is read on to its end; one that shrank is cut where
  // it ended. The end is found by reading into a small buffer of its own, so that a buffer of
  // exactly the file's size is not grown (and copied) only to learn that nothing follows.
  // The first look past the end goes into a few bytes on the stack, which is all that a file that
  // kept its size needs.
  if (filled == bytes.size() && filled < limit) {
    char probe[64];
    const std::size_t got = std::fread(probe, 1, std::min(limit - filled, sizeof probe), file.get());
    bytes.append(probe, got);
    filled += got;
    if (got == sizeof probe) {
      std::vector<char> more(kGrowthStep);
      while (filled < limit && !std::ferror(file.get())) {
        const std::size_t n = std::fread(more.data(), 1, std::min(limit - filled, more.size()), file.get());
        if (n == 0) break;
        bytes.append(more.data(), n);
        filled += n;
      }
    }
  }
  if (std::ferror(file.get())) fail_read(path, error_text(errno));
  bytes.resize(filled);
}

bool is_suffix_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

std::string random_suffix() {
  thread_local std::mt19937_64 engine = [] {
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
    return std::mt19937_64(0x76657368);  // the same names in every fuzzing run
#else
    std::random_device device;
    std::seed_seq seed{device(), device(),
                       static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count())};
    return std::mt19937_64(seed);
#endif
  }();
  constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix;
  std::uint64_t bits = engine();
  for (int i = 0; i < kSuffixDigits; ++i, bits >>= 4) suffix.push_back(kDigits[bits & 0xF]);
  return suffix;
}

}  // namespace

// A dot-named temporary file beside a target, created exclusively through the current file
// system. Every step that fails throws io_error naming the target; the file is removed unless it
// was renamed into place.
class temporary_file {
 public:
  explicit temporary_file(const std::filesystem::path& target) : target_(target) {
    std::error_code ec;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      std::filesystem::path name = ".";
      name += target.filename();
      name += kTemporaryMark;
      name += random_suffix();
      path_ = target.parent_path() / name;
      file_ = files_.create(path_, ec);
      if (file_) return;
      if (ec != std::errc::file_exists) break;
    }
    const std::filesystem::path failed = path_;
    path_.clear();  // nothing was created, so nothing is to be removed
    fail("creating", failed, ec.message());
  }

  ~temporary_file() {
    file_.reset();
    if (!path_.empty()) files_.remove(path_);
  }

  temporary_file(const temporary_file&) = delete;
  temporary_file& operator=(const temporary_file&) = delete;

  // Writes all of bytes at offset.
  void write(std::uint64_t offset, std::string_view bytes) {
    if (const std::error_code ec = file_->write(offset, bytes)) fail("writing", path_, ec.message());
  }

  // Puts what was written on disk and closes the file.
  void close() {
    if (const std::error_code ec = file_->sync()) fail("writing", path_, ec.message());
    const std::unique_ptr<file_output> file = std::move(file_);
    if (const std::error_code ec = file->close()) fail("closing", path_, ec.message());
  }

  // Writes all of bytes, puts them on disk and closes the file.
  void write_and_close(std::string_view bytes) {
    write(0, bytes);
    close();
  }

  void set_permissions(std::filesystem::perms permissions) {
    if (const std::error_code ec = files_.set_permissions(path_, permissions)) {
      fail("setting the permissions of", path_, ec.message());
    }
  }

  void set_times(const file_times& times) {
    if (const std::error_code ec = files_.set_times(path_, times)) {
      fail("setting the times of", path_, ec.message());
    }
  }

  // Replaces the closed temporary file's contents with a copy of from, by the host's copy call,
  // and puts the copy on disk.
  void copy_from(const std::filesystem::path& from) {
    if (const std::error_code ec = files_.copy(from, path_)) {
      fail("copying " + path_text(from.filename()) + " to", path_, ec.message());
    }
    if (const std::error_code ec = files_.sync_file(path_)) fail("writing", path_, ec.message());
  }

  // Renames the finished file to the target, replacing it.
  void rename_to_target() {
    if (const std::error_code ec = files_.rename(path_, target_)) fail("renaming", path_, ec.message());
    path_.clear();
  }

 private:
  [[noreturn]] void fail(const std::string& step, const std::filesystem::path& file,
                         const std::string& reason) const {
    throw io_error("Cannot write " + path_text(target_) + ": " + step + " " + path_text(file.filename()) +
                   " failed: " + reason);
  }

  file_system& files_ = current_file_system();
  std::filesystem::path target_;
  std::filesystem::path path_;  // empty once there is no temporary file to remove
  std::unique_ptr<file_output> file_;
};

std::string read_file(const std::filesystem::path& path) {
  std::string bytes;
  read_up_to(path, SIZE_MAX, bytes);
  return bytes;
}

void read_file_into(const std::filesystem::path& path, std::string& bytes) {
  read_up_to(path, SIZE_MAX, bytes);
}

file_bytes::~file_bytes() {
  release();
}

void file_bytes::release() {
  if (!mapped_) return;
  mapped_bytes mapped{mapped_data_, mapped_size_};
  unmap_file(mapped);
  mapped_ = false;
}

void file_bytes::read(const std::filesystem::path& path, std::size_t reserve) {
  release();
  const mapped_bytes mapped = map_file(path);
  if (mapped.data != nullptr) {
    mapped_ = true;
    mapped_data_ = mapped.data;
    mapped_size_ = mapped.size;
    return;
  }
  if (reserve > 0) reserve_large_buffer(buffer_, reserve);
  read_up_to(path, SIZE_MAX, buffer_);
}

bool file_holds(const std::filesystem::path& path, std::string_view bytes) {
  errno = 0;
  file_ptr file(open_file(path, "rb"));
  if (!file) fail_read(path, error_text(errno));
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) fail_read(path, ec.message());
  if (size != bytes.size()) return false;
  std::vector<char> piece(kGrowthStep);
  std::size_t at = 0;
  for (;;) {
    const std::size_t got = std::fread(piece.data(), 1, piece.size(), file.get());
    if (got == 0) break;
    if (got > bytes.size() - at || std::memcmp(piece.data(), bytes.data() + at, got) != 0) return false;
    at += got;
  }
  if (std::ferror(file.get())) fail_read(path, error_text(errno));
  return at == bytes.size();
}

std::string read_file_prefix(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string bytes;
  read_up_to(path, max_bytes, bytes);
  return bytes;
}

streamed_file::streamed_file(const std::filesystem::path& target) {
  std::error_code ec;
  const std::filesystem::file_status existing = std::filesystem::status(target, ec);
  exists_ = existing.type() != std::filesystem::file_type::not_found;
  if (exists_ && ec) {
    throw io_error("Cannot write " + path_text(target) + ": " + ec.message());
  }
  permissions_ = existing.permissions();
  temporary_ = std::make_unique<temporary_file>(target);
}

streamed_file::~streamed_file() = default;

void streamed_file::write(std::uint64_t offset, std::string_view bytes) {
  temporary_->write(offset, bytes);
}

void streamed_file::commit() {
  temporary_->close();
  if (exists_) temporary_->set_permissions(permissions_);
  temporary_->rename_to_target();
}

void replace_file(const std::filesystem::path& target, std::string_view bytes) {
  streamed_file file(target);
  file.write(0, bytes);
  file.commit();
}

bool is_temporary_name(std::string_view name) {
  // "." + at least one character of the target's name + mark + suffix.
  if (name.size() < 2 + kTemporaryMark.size() + kTemporarySuffixLength || name.front() != '.') return false;
  const std::string_view suffix = name.substr(name.size() - kTemporarySuffixLength);
  const std::string_view mark =
      name.substr(name.size() - kTemporarySuffixLength - kTemporaryMark.size(), kTemporaryMark.size());
  return mark == kTemporaryMark && std::all_of(suffix.begin(), suffix.end(), is_suffix_digit);
}

void remove_stale_temporaries(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<std::filesystem::path> stale;
  // The non-throwing increment: a folder that cannot be listed to its end is tidied as far as it can.
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    if (is_temporary_name(path_text(it->path().filename())) &&
        it->symlink_status(type_ec).type() == std::filesystem::file_type::regular) {
      stale.push_back(it->path());
    }
  }
  file_system& files = current_file_system();
  for (const std::filesystem::path& path : stale) files.remove(path);
}

void copy_file_safely(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The times are taken before the read, which may itself change the access time.
  std::error_code ec;
  const file_times times = read_file_times(from, ec);
  if (ec) fail_read(from, ec.message());
  const std::filesystem::perms permissions = std::filesystem::status(from, ec).permissions();
  if (ec) fail_read(from, ec.message());
  std::string bytes;
  if constexpr (!kNativeFileCopy) bytes = read_file(from);

  temporary_file temporary(to);
  if constexpr (kNativeFileCopy) {
    // The host's copy call fills the reserved temporary file; the attributes it keeps are set
    // again below, with the access time it does not keep.
    temporary.write_and_close({});
    temporary.copy_from(from);
  } else {
    temporary.write_and_close(bytes);
  }
  // Times before permissions: a read-only file may refuse new times on some hosts.
  temporary.set_times(times);
  temporary.set_permissions(permissions);
  temporary.rename_to_target();
  // The backup's name is on disk too before the table it keeps can be rewritten.
  if (const std::error_code sync_ec = current_file_system().sync_folder(to.parent_path())) {
    throw io_error("Cannot write " + path_text(to) + ": syncing its folder failed: " + sync_ec.message());
  }
}

void sync_folder(const std::filesystem::path& folder) {
  if (const std::error_code ec = current_file_system().sync_folder(folder)) {
    throw io_error("Cannot sync the folder " + path_text(folder) + ": " + ec.message());
  }
}

}  // namespace veshdlc
