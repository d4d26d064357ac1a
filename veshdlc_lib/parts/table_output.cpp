/*
 * Each write, commit or removal is queued as a step that shares ownership of its table's state, so
 * the caller can begin the next table while earlier ones are still being written.
 */
#include "parts/table_output.hpp"

#include <utility>

namespace veshdlc {

void table_output::begin(std::filesystem::path target) {
  current_ = std::make_shared<table_file>();
  current_->target = std::move(target);
  ++tables_;
}

std::string table_output::buffer() {
  return pool_.take();
}

template <class Step>
void table_output::post(Step step) {
  queue_.post([this, file = current_, table = tables_, step = std::move(step)]() mutable {
    try {
      if (!file->file) file->file.emplace(file->target);
      step(*file->file);
    } catch (...) {
      file->file.reset();
      failed_table_ = table;
      throw;
    }
  });
}

void table_output::put(std::uint64_t offset, std::string&& piece) {
  post([this, offset, piece = std::move(piece)](streamed_file& file) mutable {
    file.write(offset, piece);
    pool_.give(std::move(piece));
  });
}

void table_output::commit() {
  post([file = current_](streamed_file& f) {
    f.commit();
    // Comes last because it destroys the object f refers to.
    file->file.reset();
  });
  current_.reset();
}

void table_output::abandon() {
  const std::uint64_t table = tables_;
  // Queued directly, since post would first open a file when no piece had been written.
  if (current_) queue_.post([file = current_] { file->file.reset(); });
  current_.reset();
  try {
    queue_.wait();
  } catch (...) {
    // When table 3 is abandoned, its own failure is dropped, but one from table 2 is rethrown.
    if (failed_table_ != table) throw;
  }
}

void table_output::wait() {
  queue_.wait();
}

}  // namespace veshdlc
