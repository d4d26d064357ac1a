// Replays the fuzz targets' committed inputs (the seed corpora and every input that once found a
// fault) through the same entry points the fuzzers call, so a relapse fails here without clang's
// fuzzer. An entry point throws broken_invariant on a wrong result; memory faults show under the
// sanitizer build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_entries.hpp"

namespace veshdlc::fuzz {
namespace {

namespace fs = std::filesystem;

struct target {
  std::string_view name;
  void (*entry)(std::string_view);
};

void PrintTo(const target& t, std::ostream* out) {
  *out << t.name;
}

constexpr target kTargets[] = {
    {"table_reader", table_reader_input},
    {"json_readers", json_readers_input},
    {"layout", layout_input},
    {"mod_merge", mod_merge_input},
    {"mod_loader", mod_loader_input},
    {"image_builder", image_builder_input},
    {"veshdlc_commands", veshdlc_commands_input},
    {"plan_page", plan_page_input},
    {"merge_patch", merge_patch_input},
};

// The files of fuzz/<kind>/<target>/, sorted; none when the folder does not exist.
std::vector<fs::path> inputs(std::string_view kind, std::string_view target_name) {
  std::vector<fs::path> files;
  const fs::path folder = fs::path(VESHDLC_FUZZ_DIR) / std::string(kind) / std::string(target_name);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class FuzzRegressions : public ::testing::TestWithParam<target> {};

TEST_P(FuzzRegressions, CorpusAndRegressionsReplayCleanly) {
  std::size_t replayed = 0;
  for (const std::string_view kind : {"corpus", "regressions"}) {
    for (const fs::path& file : inputs(kind, GetParam().name)) {
      SCOPED_TRACE(file.string());
      EXPECT_NO_THROW(GetParam().entry(file_bytes(file)));
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0u) << "no committed inputs for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Replay, FuzzRegressions, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<target>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace veshdlc::fuzz
