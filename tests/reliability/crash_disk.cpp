/*
 * Logs the file operations of a run, then replays that log to work out what a folder could hold
 * after a power cut. recording_disk passes a call to the host first and logs it only if the host
 * reports success; the files it makes are wrapped, so their writes, syncs and closes join the same
 * log under the file's number. crash_model starts from the folder's earlier contents and takes the
 * entries in order through apply, and between entries crash_states and durable_files can be asked
 * about that moment. The two halves meet only in file_operation, so an entry must carry everything
 * the replay needs, bytes included.
 */
#include "reliability/crash_disk.hpp"

#include <algorithm>
#include <tuple>
#include <utility>

#include "base/file_io.hpp"
#include "base/paths.hpp"

namespace veshdlc::testing {

namespace {

using kind = file_operation::kind;

// Fills file_operation by position, so the arguments must stay in the order of its members. The
// offset comes last and is left at 0; a write sets it afterwards.
file_operation operation(kind what, std::string path, std::string to = {}, std::string bytes = {},
                         int file = -1) {
  return {what, std::move(path), std::move(to), std::move(bytes), file};
}

// A file made through a recording_disk: each operation that succeeds is recorded.
class recorded_output : public file_output {
 public:
  // Owns the host's file but only refers to the disk, which must outlive this object.
  recorded_output(std::unique_ptr<file_output> host, recording_disk& disk, int file)
      : host_(std::move(host)), disk_(disk), file_(file) {}

  std::error_code write(std::uint64_t offset, std::string_view bytes) override {
    const std::error_code ec = host_->write(offset, bytes);
    if (!ec) {
      // The bytes are copied because the caller's view need not outlive this call, while the log
      // is replayed later.
      file_operation op = operation(kind::write, {}, {}, std::string(bytes), file_);
      op.offset = offset;
      disk_.record(std::move(op));
    }
    return ec;
  }
  // The host's call is an argument, so it has finished before done() decides whether to log it.
  std::error_code sync() override { return done(host_->sync(), kind::sync); }
  std::error_code close() override { return done(host_->close(), kind::close); }

 private:
  std::error_code done(std::error_code ec, kind what) {
    if (!ec) disk_.record(operation(what, {}, {}, {}, file_));
    return ec;
  }

  std::unique_ptr<file_output> host_;
  recording_disk& disk_;
  int file_;
};

// What each data cut keeps of a file's unsynced data, in quarters: extremes first.
constexpr int kQuarters[] = {4, 0, 2, 1, 3};
// Also the base of the counting in cut_combinations. Index 0 keeps everything and index 1 nothing
// unsynced, so low indices are the extremes.
constexpr int kCuts = static_cast<int>(std::size(kQuarters));

// Combinations of cuts for `files` files, as indices into kQuarters: the uniform ones first, then
// the others in counting order, at most `limit`.
std::vector<std::vector<int>> cut_combinations(std::size_t files, std::size_t limit) {
  // One empty combination, not none: crash_states pairs name sets with combinations and would
  // otherwise give no state when all data is synced.
  if (files == 0) return {{}};
  std::vector<std::vector<int>> combinations;
  for (int u = 0; u < kCuts && combinations.size() < limit; ++u) combinations.emplace_back(files, u);
  std::vector<int> digits(files, 0);
  while (combinations.size() < limit) {
    // Adds one to a number in base kCuts, lowest digit first: with two files {4,0} carries to
    // {0,1}. The carry running past the last digit means the count has wrapped to all zeros.
    std::size_t at = 0;
    while (at < files && ++digits[at] == kCuts) digits[at++] = 0;
    if (at == files) break;  // every combination counted
    // Uniform combinations are already in the list, so only those with two differing neighbours
    // are added. Two files give 5 uniform and 20 mixed ones if the limit allows; one file gives
    // just the 5.
    if (std::adjacent_find(digits.begin(), digits.end(), std::not_equal_to<>()) != digits.end()) {
      combinations.push_back(digits);
    }
  }
  return combinations;
}

}  // namespace

std::string file_operation::describe() const {
  switch (what) {
    case kind::create:
      return "create " + path + " (file " + std::to_string(file) + ")";
    case kind::write:
      return "write " + std::to_string(bytes.size()) + " bytes at byte " + std::to_string(offset) + " of file " +
             std::to_string(file);
    case kind::sync:
      return "sync file " + std::to_string(file);
    case kind::close:
      return "close file " + std::to_string(file);
    case kind::sync_file:
      return "sync " + path;
    case kind::copy:
      return "copy " + path + " over " + to;
    case kind::set_times:
      return "set the times of " + path;
    case kind::set_permissions:
      return "set the permissions of " + path;
    case kind::rename:
      return "rename " + path + " to " + to;
    case kind::rename_without_replacing:
      return "rename " + path + " to " + to + " without replacing";
    case kind::remove:
      return "remove " + path;
    case kind::sync_folder:
      return "sync the folder \"" + path + "\"";
  }
  // Reached only by a value outside the enum, as each kind returns above.
  return "?";
}

recording_disk::recording_disk(std::filesystem::path folder)
    : folder_(std::move(folder)), host_(host_file_system()) {}

std::vector<file_operation> recording_disk::operations() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return operations_;
}

std::size_t recording_disk::outside_operations() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return outside_;
}

void recording_disk::record(file_operation op) {
  const std::lock_guard<std::mutex> lock(mutex_);
  operations_.push_back(std::move(op));
}

// Takes mutex_ itself when it counts an outside path, so it must not be called with that mutex
// held.
std::string recording_disk::relative(const std::filesystem::path& path) {
  std::string name = utf8_from_path(path.lexically_normal().lexically_relative(folder_.lexically_normal()));
  if (name == ".") name.clear();
  // lexically_relative gives an empty path when the two cannot be related, such as a relative path
  // against an absolute folder. The path is then kept as given, so that an empty name keeps
  // meaning the folder itself.
  if (name.empty() && path.lexically_normal() != folder_.lexically_normal()) name = utf8_from_path(path);
  if (name.starts_with("..") || std::filesystem::path(name).is_absolute()) {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++outside_;
  }
  return name;
}

std::unique_ptr<file_output> recording_disk::create(const std::filesystem::path& path, std::error_code& ec) {
  std::unique_ptr<file_output> host = host_.create(path, ec);
  if (!host) return nullptr;
  const std::string name = relative(path);
  int file = 0;
  {
    // The number is taken and the entry added under one lock, so create entries appear in the
    // order of their numbers. record() would lock the same mutex again, hence the direct
    // push_back.
    const std::lock_guard<std::mutex> lock(mutex_);
    file = files_made_++;
    operations_.push_back(operation(kind::create, name, {}, {}, file));
  }
  return std::make_unique<recorded_output>(std::move(host), *this, file);
}

std::error_code recording_disk::sync_file(const std::filesystem::path& path) {
  const std::error_code ec = host_.sync_file(path);
  if (!ec) record(operation(kind::sync_file, relative(path)));
  return ec;
}

std::error_code recording_disk::copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::error_code ec = host_.copy(from, to);
  // The target is read back after the copy, since the model never sees the source's contents at
  // that moment.
  if (!ec) record(operation(kind::copy, relative(from), relative(to), read_file(to)));
  return ec;
}

std::error_code recording_disk::set_times(const std::filesystem::path& path, const file_times& times) {
  const std::error_code ec = host_.set_times(path, times);
  if (!ec) record(operation(kind::set_times, relative(path)));
  return ec;
}

std::error_code recording_disk::set_permissions(const std::filesystem::path& path,
                                                std::filesystem::perms perms) {
  const std::error_code ec = host_.set_permissions(path, perms);
  if (!ec) record(operation(kind::set_permissions, relative(path)));
  return ec;
}

std::error_code recording_disk::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  const std::error_code ec = host_.rename(from, to);
  if (!ec) record(operation(kind::rename, relative(from), relative(to)));
  return ec;
}

std::error_code recording_disk::rename_without_replacing(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) {
  const std::error_code ec = host_.rename_without_replacing(from, to);
  if (!ec) record(operation(kind::rename_without_replacing, relative(from), relative(to)));
  return ec;
}

std::error_code recording_disk::remove(const std::filesystem::path& path) {
  std::error_code exists_ec;
  // Looked up before the removal, so that a success with nothing to remove leaves no entry.
  // symlink_status does not follow links, so a dangling link still counts as existing.
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path, exists_ec));
  const std::error_code ec = host_.remove(path);
  if (!ec && existed) record(operation(kind::remove, relative(path)));
  return ec;
}

std::error_code recording_disk::sync_folder(const std::filesystem::path& folder) {
  const std::error_code ec = host_.sync_folder(folder);
  // An empty folder is resolved to the current directory before it is named; passed on as it is,
  // it would be logged as the recorded folder wherever the run stands.
  if (!ec)
    record(operation(kind::sync_folder, relative(folder.empty() ? std::filesystem::current_path() : folder)));
  return ec;
}

crash_model::crash_model(const std::map<std::string, std::string>& files) {
  for (const auto& [name, bytes] : files) {
    // A node's number is its index in nodes_, so the name is entered before the node is pushed.
    names_[name] = static_cast<int>(nodes_.size());
    nodes_.push_back({bytes, bytes});
  }
  synced_names_ = names_;
}

std::string crash_model::folder_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

int crash_model::node_of(const std::string& name) const {
  const auto found = names_.find(name);
  return found == names_.end() ? -1 : found->second;
}

// Applies one change to any set of names, including one where earlier changes were left out. The
// node is therefore checked as well as the name.
void crash_model::change(names& n, const name_change& c) {
  switch (c.what) {
    case kind::create:
      n[c.to] = c.node;
      break;
    case kind::rename: {
      // Only the file renamed: a rename whose source was never made or is gone changes nothing.
      const auto from = n.find(c.from);
      if (from == n.end() || from->second != c.node) break;
      n.erase(from);
      n[c.to] = c.node;
      break;
    }
    // A removal. If the name now points to another node, as when the making of the removed file
    // was undone and an older file shows again, that file stays.
    default: {
      const auto found = n.find(c.to);
      if (found != n.end() && found->second == c.node) n.erase(found);
      break;
    }
  }
}

void crash_model::apply(const file_operation& op) {
  switch (op.what) {
    case kind::create: {
      // A new node even if the name was in use: the old node keeps its data for states in which
      // this creation is undone.
      const int node = static_cast<int>(nodes_.size());
      nodes_.push_back({});
      files_[op.file] = node;
      const name_change c{kind::create, {}, op.path, node};
      change(names_, c);
      pending_.push_back(c);
      break;
    }
    case kind::write: {
      // Found by file number, not by name, so writes still reach the file after it is renamed.
      std::string& current = nodes_[files_.at(op.file)].current;
      const auto at = static_cast<std::size_t>(op.offset);
      // Growing fills with zeros: 4 bytes at offset 6 of a 3-byte file make 10 bytes, with bytes 3
      // to 5 zero.
      if (current.size() < at + op.bytes.size()) current.resize(at + op.bytes.size());
      op.bytes.copy(current.data() + at, op.bytes.size());
      break;
    }
    case kind::sync:
      nodes_[files_.at(op.file)].synced = nodes_[files_.at(op.file)].current;
      break;
    case kind::sync_file:
      if (const int node = node_of(op.path); node >= 0) nodes_[node].synced = nodes_[node].current;
      break;
    case kind::copy:
      // The target keeps its node and only its current data changes, so the copy can be lost until
      // the file is synced.
      if (const int node = node_of(op.to); node >= 0) nodes_[node].current = op.bytes;
      break;
    case kind::rename:
    case kind::rename_without_replacing:
      if (const int node = node_of(op.path); node >= 0) {
        // Both renames become a plain rename, as only successful ones are logged and change()
        // knows no other kind.
        const name_change c{kind::rename, op.path, op.to, node};
        change(names_, c);
        pending_.push_back(c);
      }
      break;
    case kind::remove:
      if (const int node = node_of(op.path); node >= 0) {
        const name_change c{kind::remove, {}, op.path, node};
        change(names_, c);
        pending_.push_back(c);
      }
      break;
    case kind::sync_folder: {
      std::vector<name_change> left;
      for (const name_change& c : pending_) {
        // Changes in the synced folder become permanent in their original order; those elsewhere
        // stay pending. The top folder is "" on both sides of the comparison.
        if (folder_of(c.to) == op.path) {
          change(synced_names_, c);
        } else {
          left.push_back(c);
        }
      }
      pending_ = std::move(left);
      break;
    }
    // These alter neither names nor data here. In particular a close does not count as a sync.
    case kind::close:
    case kind::set_times:
    case kind::set_permissions:
      break;
  }
}

// With 8 bytes synced and 20 now, one quarter keeps 8 + 12 * 1 / 4 = 11 bytes if the synced data
// is still the beginning. If it was overwritten, one quarter keeps the first 5 of the 20.
std::string crash_model::content(int node, int quarters) const {
  const std::string& now = nodes_[node].current;
  const std::string& synced = nodes_[node].synced;
  if (quarters == 4) return now;
  if (quarters == 0) return synced;
  // Data written after the synced data: part of it follows; anything else is cut part-way.
  if (now.starts_with(synced))
    return now.substr(0, synced.size() + (now.size() - synced.size()) * quarters / 4);
  return now.substr(0, now.size() * quarters / 4);
}

std::vector<disk_state> crash_model::crash_states(std::size_t limit) const {
  // At least 1, so that there is a combination of cuts and the state with everything kept is
  // returned.
  limit = std::max<std::size_t>(limit, 1);
  // The names: every change kept, every change since its folder's sync undone, each undone alone.
  std::vector<std::pair<names, std::string>> name_sets;
  // Drops a set of names already present, keeping the description of the first.
  const auto add_names = [&name_sets](names n, std::string how) {
    for (const auto& [other, other_how] : name_sets) {
      if (other == n) return;
    }
    name_sets.emplace_back(std::move(n), std::move(how));
  };
  // Must be added first: paired with combination 0, which cuts nothing, it makes the first state
  // "everything kept".
  add_names(names_, "");
  add_names(synced_names_, "every change of names since the last folder sync undone");
  for (std::size_t k = 0; k < pending_.size(); ++k) {
    // Starts from the synced names and replays all pending changes but one. For a file made as tmp
    // and then renamed over t, undoing the making leaves the rename without a source, so t keeps
    // its old node; undoing only the rename leaves both tmp and the old t.
    names n = synced_names_;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      if (i != k) change(n, pending_[i]);
    }
    const name_change& c = pending_[k];
    add_names(std::move(n), c.what == kind::create   ? "the making of " + c.to + " undone"
                            : c.what == kind::rename ? "the renaming of " + c.from + " to " + c.to + " undone"
                                                     : "the removal of " + c.to + " undone");
  }

  // The files with data since their last sync that any of those names.
  std::set<int> unsynced_set;
  // Looks through every name set, not just the current names, because an undone change can bring
  // back a replaced or removed file whose data was never synced.
  for (const auto& [n, how] : name_sets) {
    for (const auto& [name, node] : n) {
      if (nodes_[node].current != nodes_[node].synced) unsynced_set.insert(node);
    }
  }
  const std::vector<int> unsynced(unsynced_set.begin(), unsynced_set.end());
  const std::vector<std::vector<int>> cuts = cut_combinations(unsynced.size(), limit);

  // Pairs of a name set and a combination of cuts, the extremes of both first.
  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  for (std::size_t i = 0; i < name_sets.size(); ++i) {
    for (std::size_t j = 0; j < cuts.size(); ++j) pairs.emplace_back(i, j);
  }
  // Orders by the larger index, then by the sum: (0,0), (0,1), (1,0), (1,1), (0,2), (2,0) and so
  // on. The limit then cuts off the far ends of both lists instead of using up every cut on the
  // first name set.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return std::make_tuple(std::max(a.first, a.second), a.first + a.second) <
           std::make_tuple(std::max(b.first, b.second), b.first + b.second);
  });

  std::vector<disk_state> states;
  for (const auto& [i, j] : pairs) {
    if (states.size() >= limit) break;
    disk_state state;
    state.how = name_sets[i].second;
    for (const auto& [name, node] : name_sets[i].first) {
      // unsynced comes from a set and is sorted, as lower_bound needs. A node's position there
      // picks its digit in the combination; a node not listed is fully synced and kept whole.
      const auto at = std::lower_bound(unsynced.begin(), unsynced.end(), node);
      const int quarters =
          at != unsynced.end() && *at == node ? kQuarters[cuts[j][at - unsynced.begin()]] : 4;
      state.files[name] = content(node, quarters);
      if (quarters < 4) {
        if (!state.how.empty()) state.how += "; ";
        state.how +=
            name + " keeps " + std::to_string(quarters) + "/4 of the data written since its last sync";
      }
    }
    if (state.how.empty()) state.how = "everything kept";
    // Different cuts can leave equal files: for one unsynced byte, 1, 2 and 3 quarters all round
    // down to nothing, the same as 0.
    const bool seen = std::any_of(states.begin(), states.end(),
                                  [&state](const disk_state& s) { return s.files == state.files; });
    if (!seen) states.push_back(std::move(state));
  }
  return states;
}

std::set<std::string> crash_model::durable_files() const {
  std::set<std::string> durable;
  for (const auto& [name, node] : synced_names_) {
    const auto now = names_.find(name);
    // The name must point to the same node on disk as in the run, and that node's data must be
    // synced.
    if (now == names_.end() || now->second != node || nodes_[node].current != nodes_[node].synced) continue;
    const std::string& file = name;
    // Equal names at both ends are not enough: after renaming a to b and back, undoing one of the
    // two pending renames can still leave the file under b or lose sight of a.
    const bool changing = std::any_of(pending_.begin(), pending_.end(), [&file](const name_change& c) {
      return c.to == file || c.from == file;
    });
    if (!changing) durable.insert(name);
  }
  return durable;
}

}  // namespace veshdlc::testing
