// Table files written in a second thread as their images are built: each file is complete before
// the next one is begun, a dropped table leaves nothing behind, and after a failure nothing more
// is written until the failure has been reported.
#include "parts/table_output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace veshdlc {
namespace {

namespace fs = std::filesystem;

class table_output_test : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder_ = fs::temp_directory_path() / ("veshdlc-table-output-" + std::to_string(random()));
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Every file in the folder, by name, with its bytes.
  std::vector<std::pair<std::string, std::string>> files() const {
    std::vector<std::pair<std::string, std::string>> found;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_)) {
      std::ifstream in(e.path(), std::ios::binary);
      found.emplace_back(e.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {}));
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // One table's file in pieces of the given bytes, each put at its place: in order, or from the
  // last piece to the first.
  static void write(table_output& out, const fs::path& target, const std::vector<std::string>& pieces,
                    bool backwards = false) {
    out.begin(target);
    std::vector<std::uint64_t> offsets;
    std::uint64_t end = 0;
    for (const std::string& piece : pieces) {
      offsets.push_back(end);
      end += piece.size();
    }
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const std::size_t i = backwards ? pieces.size() - 1 - k : k;
      std::string buffer = out.buffer();
      buffer = pieces[i];
      out.put(offsets[i], std::move(buffer));
    }
  }

  fs::path folder_;
};

TEST_F(table_output_test, writes_each_table_from_its_pieces_at_their_places_and_drops_an_abandoned_one) {
  { std::ofstream(folder_ / "b.tbl") << "old b"; }
  table_output out;
  write(out, folder_ / "a.tbl", {"#TBL", std::string(3 << 20, 'x'), "end"}, true);
  out.commit();
  write(out, folder_ / "b.tbl", {"new", " b"});
  out.abandon();  // after its pieces went out: its temporary file is removed, b stays as it was
  write(out, folder_ / "c.tbl", {});
  out.commit();
  out.wait();
  EXPECT_EQ(files(),
            (std::vector<std::pair<std::string, std::string>>{
                {"a.tbl", "#TBL" + std::string(3 << 20, 'x') + "end"}, {"b.tbl", "old b"}, {"c.tbl", ""}}));
}

TEST_F(table_output_test, after_a_failure_nothing_more_is_written_until_it_is_reported) {
  table_output out;
  write(out, folder_ / "missing" / "a.tbl", {"a"});  // its temporary file cannot be made
  out.commit();
  write(out, folder_ / "b.tbl", {"b"});
  out.commit();
  try {
    out.wait();
    ADD_FAILURE() << "the failure was not reported";
  } catch (const io_error& e) {
    EXPECT_NE(std::string(e.what()).find("a.tbl"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(files().empty());
  // Once reported, the next tables are written again.
  write(out, folder_ / "c.tbl", {"c"});
  out.commit();
  out.wait();
  EXPECT_EQ(files(), (std::vector<std::pair<std::string, std::string>>{{"c.tbl", "c"}}));
}

TEST_F(table_output_test, abandoning_reports_an_earlier_table_failure_but_not_its_own) {
  table_output out;
  write(out, folder_ / "missing" / "a.tbl", {"a"});
  out.abandon();  // its own failure is dropped with it
  EXPECT_NO_THROW(out.wait());

  write(out, folder_ / "missing" / "b.tbl", {"b"});
  out.commit();
  write(out, folder_ / "c.tbl", {"c"});
  EXPECT_THROW(out.abandon(), io_error);  // b's failure comes first
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace veshdlc
