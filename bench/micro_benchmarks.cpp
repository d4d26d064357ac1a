// Microbenchmarks of the steps of a run, on a small synthetic game folder made at start-up:
//
//   layout unpack and pack      one 40-byte row of a Data section            bytes/s
//   table read                  read_table of t_item.tbl (decoded rows)      bytes/s
//   table write                 encode_table of the merged t_item.tbl        bytes/s
//   write cycle                 write_table of t_item.tbl, file included     bytes/s
//   merge                       update_table_with_veshdlc of all eight       mod rows/s
//   duplicate detection         detect_duplicate_entries of every mod file   mod rows/s
//   mod-file JSON parsing       parse_mod_json of every mod file             bytes/s
//   mod-file rows               load_mod_text of every mod file (no tree)    bytes/s
//   mod-file loading            read_all_veshdlc_jsons                       bytes/s
//
// The benchmarks that take an argument run with the mod files' rows at 1x and 4x.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/file_io.hpp"
#include "format/json_reader.hpp"
#include "format/layout.hpp"
#include "game_folder.hpp"
#include "parts/mod_files.hpp"
#include "run/console.hpp"
#include "run/vesh_tables.hpp"

namespace veshdlc::bench {
namespace {

constexpr double kScale = 1;  // tables of about 1 to 3 MB, enough game rows for 4x the mod rows
constexpr std::uint32_t kMods = 20;  // mod files
constexpr std::uint32_t kModRows = 1000;  // rows per mod file at 1x

// A game folder in the temporary directory, removed at exit.
class folder {
 public:
  explicit folder(std::uint32_t mod_rows) {
    path_ = std::filesystem::temp_directory_path() /
            ("veshdlc-micro-" + std::to_string(mod_rows) + "-" + std::to_string(std::random_device()()));
    std::filesystem::remove_all(path_);
    game_folder_options options;
    options.scale = kScale;
    options.mods = kMods;
    options.mod_rows = mod_rows;
    summary_ = make_game_folder(path_, options);
  }
  ~folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  const game_folder_summary& summary() const { return summary_; }

 private:
  std::filesystem::path path_;
  game_folder_summary summary_;
};

const folder& folder_for(std::int64_t factor) {
  static folder x1(kModRows);
  static folder x4(kModRows * 4);
  return factor == 4 ? x4 : x1;
}

// A vesh_tables on a folder with a silent console.
struct session {
  explicit session(const folder& f)
      : con(in, out), tables(f.path(), f.path() / kSchemaFileName, con) {}
  std::istringstream in;
  std::ostringstream out;
  console con;
  vesh_tables tables;
};

std::vector<std::string> mod_file_names(const folder& f) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(f.path())) {
    const std::string name = entry.path().filename().string();
    if (name.size() > kModFileSuffix.size() && name.ends_with(kModFileSuffix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A Data row: id, name, desc, category, price, weight, flags, effects (offset, count), tags (offset, count).
const layout& data_layout() {
  static const layout l("<3IHifBx2I2I");
  return l;
}
std::vector<field_value> data_values() {
  return {field_value(17), field_value(1000), field_value(1020), field_value(3), field_value(-250),
          field_value(2.5), field_value(7),   field_value(1040), field_value(2),  field_value(1048),
          field_value(1)};
}

void layout_unpack_row(benchmark::State& state) {
  std::string bytes;
  layout_pack(data_layout(), data_values(), bytes);
  std::vector<field_value> out;
  for (auto _ : state) {
    out.clear();
    layout_unpack(data_layout(), bytes, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(layout_unpack_row);

void layout_pack_row(benchmark::State& state) {
  const std::vector<field_value> values = data_values();
  std::string out;
  for (auto _ : state) {
    out.clear();
    layout_pack(data_layout(), values, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data_layout().size()));
}
BENCHMARK(layout_pack_row);

void table_read(benchmark::State& state) {
  session s(folder_for(1));
  const auto bytes = std::filesystem::file_size(folder_for(1).path() / "t_item.tbl");
  for (auto _ : state) {
    std::optional<table_data> table = s.tables.read_table("t_item.tbl");
    benchmark::DoNotOptimize(table->sections.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(table_read)->Unit(benchmark::kMillisecond);

void table_write(benchmark::State& state) {
  session s(folder_for(1));
  s.tables.read_all_veshdlc_jsons();
  std::optional<table_data> table = s.tables.read_table("t_item.tbl");
  s.tables.update_table_with_veshdlc(*table);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string image = s.tables.encode_table(*table, "t_item.tbl");
    bytes = image.size();
    benchmark::DoNotOptimize(image.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(table_write)->Unit(benchmark::kMillisecond);

// The whole cycle of one table as a run does it: read the backup, merge, encode, replace the file.
void write_cycle(benchmark::State& state) {
  session s(folder_for(1));
  s.tables.read_all_veshdlc_jsons();
  s.tables.write_table("t_item.tbl");  // makes the backup
  const auto bytes = std::filesystem::file_size(folder_for(1).path() / "t_item.tbl.original");
  for (auto _ : state) s.tables.write_table("t_item.tbl");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(write_cycle)->Unit(benchmark::kMillisecond)->UseRealTime();  // the sync waits, off the CPU

void merge(benchmark::State& state) {
  const folder& f = folder_for(state.range(0));
  session s(f);
  s.tables.read_all_veshdlc_jsons();
  std::vector<table_data> tables;
  for (auto _ : state) {
    state.PauseTiming();
    tables.clear();
    for (const std::string& name : game_table_names()) tables.push_back(std::move(*s.tables.read_table(name)));
    state.ResumeTiming();
    for (table_data& t : tables) s.tables.update_table_with_veshdlc(t);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.summary().mod_rows));
}
BENCHMARK(merge)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void duplicate_detection(benchmark::State& state) {
  const folder& f = folder_for(state.range(0));
  session s(f);
  // Every mod file parsed and validated once; each pass checks them in loading order, adding each
  // file's rows after its check as loading does.
  std::vector<std::pair<std::string, std::vector<mod_section>>> files;
  for (const std::string& name : mod_file_names(f)) {
    std::optional<field_value> parsed = s.tables.read_struct_from_json(name);
    files.emplace_back(name, s.tables.validate_veshdlc_entries(*parsed, name));
  }
  for (auto _ : state) {
    state.PauseTiming();
    s.tables.new_entries.clear();
    s.tables.new_entries_sources = duplicate_registry();
    s.out.str("");
    // Loading moves each file's rows on after the check; a copy of them all is made beforehand
    // so that the timed part does what loading does, and no more.
    auto pass = files;
    state.ResumeTiming();
    for (auto& [name, sections] : pass) {
      s.tables.detect_duplicate_entries(sections, name);
      state.PauseTiming();
      for (mod_section& section : sections) s.tables.new_entries[section.name].add(std::move(section.rows));
      state.ResumeTiming();
    }
    state.PauseTiming();
    pass.clear();
    state.ResumeTiming();
  }
  // The warnings grow with the conflicts the folder holds, not only with its rows.
  state.counters["warning_bytes"] = static_cast<double>(s.out.str().size());
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * f.summary().mod_rows));
}
BENCHMARK(duplicate_detection)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void json_parse(benchmark::State& state) {
  const folder& f = folder_for(state.range(0));
  std::vector<std::string> texts;
  std::size_t bytes = 0;
  for (const std::string& name : mod_file_names(f)) {
    texts.push_back(read_file(f.path() / name));
    bytes += texts.back().size();
  }
  for (auto _ : state) {
    for (const std::string& text : texts) {
      json_parse_result parsed = parse_mod_json(text);
      benchmark::DoNotOptimize(parsed.value);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(json_parse)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The text of every mod file straight to validated rows, as the reading thread of a run does it.
void mod_rows(benchmark::State& state) {
  const folder& f = folder_for(state.range(0));
  session s(f);
  std::vector<std::pair<std::string, std::string>> texts;
  std::size_t bytes = 0;
  for (const std::string& name : mod_file_names(f)) {
    texts.emplace_back(name, read_file(f.path() / name));
    bytes += texts.back().second.size();
  }
  for (auto _ : state) {
    for (const auto& [name, text] : texts) {
      mod_file_load load = load_mod_text(text, name, s.tables.catalogue(), s.tables.schema_dict);
      benchmark::DoNotOptimize(load.validation.sections);
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(mod_rows)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void mod_loading(benchmark::State& state) {
  const folder& f = folder_for(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<session>(f);
    state.ResumeTiming();
    s->tables.read_all_veshdlc_jsons();
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.summary().mod_bytes));
}
BENCHMARK(mod_loading)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();  // parsing runs in a second thread

}  // namespace
}  // namespace veshdlc::bench

BENCHMARK_MAIN();
