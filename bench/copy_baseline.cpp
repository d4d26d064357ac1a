// copy_baseline: what the tool's run is measured against. In the current folder, copies each
// "t_*.tbl.original" over its table through a buffer in memory (no sync) and reads every
// "*.veshdlc.json" once: the bytes a run must at least move, in one process as the tool is, with
// one 4 MiB buffer used over and over.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<char> buffer(std::size_t{4} << 20);

// Copies from into to, or only reads from when to is empty.
bool copy_through_buffer(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (in == nullptr) return false;
  std::FILE* out = to.empty() ? nullptr : std::fopen(to.c_str(), "wb");
  bool ok = to.empty() || out != nullptr;
  while (ok) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
    if (out != nullptr && std::fwrite(buffer.data(), 1, n, out) != n) ok = false;
    if (n < buffer.size()) break;
  }
  ok = ok && std::ferror(in) == 0;
  std::fclose(in);
  if (out != nullptr && std::fclose(out) != 0) ok = false;
  return ok;
}

bool ends_with(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

int main() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    const std::string name = entry.path().filename().string();
    bool ok = true;
    if (name.rfind("t_", 0) == 0 && ends_with(name, ".tbl.original")) {
      ok = copy_through_buffer(entry.path(), name.substr(0, name.size() - 9));
    } else if (ends_with(name, ".veshdlc.json")) {
      ok = copy_through_buffer(entry.path(), {});
    }
    if (!ok) {
      std::perror(name.c_str());
      return 1;
    }
  }
  return 0;
}
