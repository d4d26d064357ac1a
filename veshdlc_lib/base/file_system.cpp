#include "base/file_system.hpp"

#include <atomic>
#include <cerrno>
#include <cstdio>

namespace veshdlc {

namespace {

// Writes of at least this many bytes are started out to the disk as they are made.
constexpr std::size_t kWriteOutBytes = std::size_t{1} << 20;

std::error_code last_errno() {
  return {errno, std::generic_category()};
}

// A file open through the C library; its buffer is written out by sync() and close(), by a write
// elsewhere than where the last one ended, and by a large write.
class host_output : public file_output {
 public:
  explicit host_output(std::FILE* file) : file_(file) {}
  ~host_output() override {
    if (file_ != nullptr) std::fclose(file_);
  }
  host_output(const host_output&) = delete;
  host_output& operator=(const host_output&) = delete;

  std::error_code write(std::uint64_t offset, std::string_view bytes) override {
    if (offset != position_) {
      if (const std::error_code ec = seek_file(file_, offset)) return ec;
      position_ = offset;
    }
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) return last_errno();
    position_ += bytes.size();
    // A large piece starts on its way to the disk at once, so that the sync at the file's end
    // finds little left to write.
    if (bytes.size() >= kWriteOutBytes) return start_writing_out(file_, offset, bytes.size());
    return {};
  }

  std::error_code sync() override { return flush_to_disk(file_); }

  std::error_code close() override {
    std::FILE* file = file_;
    file_ = nullptr;
    errno = 0;
    if (std::fclose(file) != 0) return last_errno();
    return {};
  }

 private:
  std::FILE* file_;
  std::uint64_t position_ = 0;  // where the next byte written goes
};

class host_files : public file_system {
 public:
  std::unique_ptr<file_output> create(const std::filesystem::path& path, std::error_code& ec) override {
    errno = 0;
    std::FILE* file = open_file(path, "wbx");
    if (file == nullptr) {
      ec = last_errno();
      return nullptr;
    }
    ec.clear();
    return std::make_unique<host_output>(file);
  }

  std::error_code sync_file(const std::filesystem::path& path) override { return flush_to_disk(path); }

  std::error_code copy(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::error_code ec;
    copy_file_natively(from, to, ec);
    return ec;
  }

  std::error_code set_times(const std::filesystem::path& path, const file_times& times) override {
    std::error_code ec;
    write_file_times(path, times, ec);
    return ec;
  }

  std::error_code set_permissions(const std::filesystem::path& path, std::filesystem::perms perms) override {
    std::error_code ec;
    std::filesystem::permissions(path, perms, std::filesystem::perm_options::replace, ec);
    return ec;
  }

  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    std::error_code ec;
    rename_replacing(from, to, ec);
    return ec;
  }

  std::error_code rename_without_replacing(const std::filesystem::path& from,
                                           const std::filesystem::path& to) override {
    std::error_code ec;
    veshdlc::rename_without_replacing(from, to, ec);
    return ec;
  }

  std::error_code remove(const std::filesystem::path& path) override {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return ec;
  }

  std::error_code sync_folder(const std::filesystem::path& folder) override { return sync_directory(folder); }
};

host_files host;
std::atomic<file_system*> current{&host};

}  // namespace

file_system& host_file_system() {
  return host;
}

file_system& current_file_system() {
  return *current.load(std::memory_order_acquire);
}

scoped_file_system::scoped_file_system(file_system& replacement)
    : previous_(current.exchange(&replacement, std::memory_order_acq_rel)) {}

scoped_file_system::~scoped_file_system() {
  current.store(previous_, std::memory_order_release);
}

}  // namespace veshdlc
