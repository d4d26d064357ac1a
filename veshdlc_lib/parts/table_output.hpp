// The files of rebuilt tables, written as their images are built: pieces go to a second thread,
// which writes each piece at its place in its table's file and puts the file in place before it
// starts the next table's, so that the folder changes as if one table after another were written
// at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/concurrency.hpp"
#include "base/file_io.hpp"
#include "parts/image_builder.hpp"

namespace veshdlc {

class table_output : public image_sink {
 public:
  table_output() = default;
  table_output(const table_output&) = delete;
  table_output& operator=(const table_output&) = delete;

  // The next table: the pieces put from now on are its file's bytes, which replace target.
  void begin(std::filesystem::path target);
  std::string buffer() override;
  void put(std::uint64_t offset, std::string&& piece) override;
  // The table's file is complete: it is put on disk and renamed over the table.
  void commit();
  // The table's pieces are dropped and its temporary file, if there is one yet, removed; returns
  // once it is gone. Rethrows the failure of an earlier table's file, which comes first.
  void abandon();
  // Waits until every table committed is in place; rethrows the first failure (an io_error).
  // After a failure, nothing more is written until this has rethrown it.
  void wait();

 private:
  struct table_file {
    std::filesystem::path target;
    std::optional<streamed_file> file;  // from the first piece written
  };
  // Runs a step of the current table's file in the second thread; on a failure the file's
  // temporary file is removed at once.
  template <class Step>
  void post(Step step);

  std::shared_ptr<table_file> current_;
  std::uint64_t tables_ = 0;        // tables begun
  std::uint64_t failed_table_ = 0;  // the table, counted from 1, whose file failed
  shared_pool<std::string> pool_;   // buffers written out, for the next pieces
  task_queue queue_;               // last: it ends, running what it holds, before the rest goes
};

}  // namespace veshdlc
