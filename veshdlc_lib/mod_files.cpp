#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "file_io.hpp"
#include "json_reader.hpp"
#include "json_writer.hpp"
#include "paths.hpp"
#include "platform.hpp"
#include "text_form.hpp"
#include "vesh_tables.hpp"

namespace veshdlc {

namespace {

// The mod files in the root folder itself, sorted by code point (UTF-8 byte order).
std::vector<std::string> list_mod_files(const std::filesystem::path& root) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(root, ec);
  if (ec) return names;
  for (const std::filesystem::directory_entry& entry : it) {
    std::string name = utf8_from_path(entry.path().filename());
    if (name.empty() || name.front() == '.' || !name_has_suffix(name, kModFileSuffix)) continue;
    std::error_code type_ec;
    if (entry.is_directory(type_ec)) continue;
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A member with nothing in it: an empty array, object or string.
bool is_empty_member(const field_value& value) {
  return (value.is_array() || value.is_object() || value.is_string()) && value.length() == 0;
}

}  // namespace

void vesh_tables::show_decoding_error(const std::string& file, const json_syntax_error& error) {
  console_.show_message(fill_template("Decoding error when trying to read JSON file {0}!\r\n", {file}));
  console_.show_message(fill_template("{0} at line {1} column {2} (character {3})\r\n",
                                      {error.description, std::to_string(error.line),
                                       std::to_string(error.column), std::to_string(error.character)}));
}

prefetched_json prefetch_json(std::string name, std::filesystem::path path, std::string& bytes) {
  prefetched_json file;
  file.name = std::move(name);
  try {
    read_file_into(path, bytes);
    file.parsed = parse_mod_json(bytes);
  } catch (const io_error& e) {
    file.read_error = e.what();
  }
  return file;
}

std::optional<field_value> vesh_tables::read_struct_from_json(const std::string& filename,
                                                              bool raise_on_fail) {
  json_parse_result parsed;
  if (prefetched_ != nullptr && prefetched_->name == filename && !prefetched_->deferred) {
    if (prefetched_->read_error) console_.fail(*prefetched_->read_error);
    parsed = std::move(prefetched_->parsed);
  } else {
    try {
      read_file_into(path_of(filename), json_bytes_);
    } catch (const io_error& e) {
      console_.fail(e.what());
    }
    parsed = parse_mod_json(json_bytes_);
  }
  if (parsed.error) {
    show_decoding_error(filename, *parsed.error);
    if (raise_on_fail) console_.abort_run("Press Enter to abort.");
    return std::nullopt;
  }
  return std::move(parsed.value);
}

void vesh_tables::write_struct_to_json(const field_value& value, const std::string& filename) {
  try {
    replace_file(path_of(filename), json_text(value));
  } catch (const io_error& e) {
    console_.fail(e.what());
  }
}

namespace {

// Reads and parses mod files in their order in a thread of its own, a few files ahead of the
// thread that takes them. Files waiting to be taken are bounded in number and in bytes.
class mod_file_reader {
 public:
  mod_file_reader(std::vector<std::pair<std::string, std::filesystem::path>> files, std::string& buffer)
      : files_(std::move(files)), buffer_(buffer) {
    if (!files_.empty()) worker_ = std::thread([this] { read_all(); });
  }
  mod_file_reader(const mod_file_reader&) = delete;
  mod_file_reader& operator=(const mod_file_reader&) = delete;
  ~mod_file_reader() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // A document whose values were taken: the reading thread frees what is left of it.
  void discard(field_value&& document) {
    const std::lock_guard<std::mutex> lock(mutex_);
    spent_.push_back(std::move(document));
  }

  // The next file, in order; waits for it. Rethrows what stopped the reading thread, if anything.
  prefetched_json next() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || failure_; });
    if (ready_.empty()) std::rethrow_exception(failure_);
    prefetched_json file = std::move(ready_.front().first);
    waiting_bytes_ -= ready_.front().second;
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return file;
  }

 private:
  static constexpr std::size_t kFilesAhead = 4;
  static constexpr std::size_t kBytesAhead = std::size_t{4} << 20;

  void read_all() {
    std::vector<field_value> spent;
    try {
      for (const auto& [name, path] : files_) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [this] {
            return stopping_ || ready_.empty() ||
                   (ready_.size() < kFilesAhead && waiting_bytes_ < kBytesAhead);
          });
          if (stopping_) return;
          spent.swap(spent_);
        }
        spent.clear();
        // Only plain files are read ahead. Opening a pipe can wait for ever, and a run that stops
        // at an earlier file must not wait for this thread.
        std::error_code ec;
        const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
        prefetched_json file;
        std::size_t bytes = 0;
        if (type == std::filesystem::file_type::regular || type == std::filesystem::file_type::not_found) {
          file = prefetch_json(name, path, buffer_);
          bytes = buffer_.size();
        } else {
          file.name = name;
          file.deferred = true;
        }
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          ready_.emplace_back(std::move(file), bytes);
          waiting_bytes_ += bytes;
        }
        changed_.notify_all();
      }
    } catch (...) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  const std::vector<std::pair<std::string, std::filesystem::path>> files_;
  std::string& buffer_;  // only the reading thread uses it
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::pair<prefetched_json, std::size_t>> ready_;  // with the size of each file
  std::size_t waiting_bytes_ = 0;
  std::vector<field_value> spent_;  // documents to free
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread worker_;  // started once everything above is in place, joined before it goes
};

}  // namespace

void vesh_tables::read_all_veshdlc_jsons() {
  // The files are read and parsed in a second thread, a few ahead of the one being validated and
  // checked here; everything the user sees still happens here, in order.
  const std::vector<std::string> names = list_mod_files(root_);
  std::vector<std::pair<std::string, std::filesystem::path>> files;
  files.reserve(names.size());
  for (const std::string& name : names) files.emplace_back(name, path_of(name));
  mod_file_reader reader(std::move(files), prefetch_bytes_);
  for (const std::string& name : names) {
    prefetched_json current = reader.next();
    prefetched_ = &current;
    struct forget {
      prefetched_json*& p;
      ~forget() { p = nullptr; }
    } forget_current{prefetched_};
    read_veshdlc_json(name);
    if (spent_json_) reader.discard(std::move(*spent_json_));
    spent_json_.reset();
  }
}

void vesh_tables::read_veshdlc_json(const std::string& json_name) {
  std::error_code ec;
  if (!std::filesystem::exists(path_of(json_name), ec)) return;
  std::optional<field_value> parsed = read_struct_from_json(json_name);
  auto* json_data = parsed->get_if<json_object>();
  if (json_data == nullptr) {
    console_.abort_run("Validation of " + json_name +
                       " failed, the file must hold one JSON object whose members are table sections!");
  }
  std::vector<mod_section> sections = validate_veshdlc_entries(*json_data, json_name);
  detect_duplicate_entries(sections, json_name);
  for (mod_section& section : sections) {
    std::vector<row>& rows = new_entries[section.name];
    if (rows.empty()) {
      rows = std::move(section.rows);
    } else {
      rows.insert(rows.end(), std::make_move_iterator(section.rows.begin()),
                  std::make_move_iterator(section.rows.end()));
    }
  }
  spent_json_ = std::move(parsed);
}

std::vector<mod_section> vesh_tables::validate_veshdlc_entries(json_object& json_data,
                                                               const std::string& json_name) {
  std::vector<mod_section> sections;
  sections.reserve(json_data.members.size());
  for (object_member& member : json_data.members) {
    mod_section section;
    section.name = member.name;
    if (is_empty_member(member.value)) {
      sections.push_back(std::move(section));
      continue;
    }
    const auto known = schema_dict.find(member.name);
    if (known == schema_dict.end()) {
      console_.abort_run(
          fill_template("Validation of {0} in {1} failed, schema not found! (tbl file is missing)",
                        {member.name, json_name}));
    }
    section_schema* schema = get_schema(member.name, known->second);
    if (schema == nullptr) {
      console_.abort_run(
          fill_template("Validation of {0} in {1} skipped, schema not found! (tbl file not supported)",
                        {member.name, json_name}));
    }
    if (!schema->problem.empty() || !schema->key_problem.empty()) {
      console_.fail("Cannot validate " + json_name + ": the schema of section \"" + member.name +
                    "\" is not usable: " + (schema->problem.empty() ? schema->key_problem : schema->problem) +
                    ".");
    }

    // The member must be an array of row objects.
    auto* rows = member.value.get_if<value_list>();
    bool all_objects = rows != nullptr;
    for (std::size_t i = 0; all_objects && i < rows->size(); ++i) all_objects = (*rows)[i].is_object();
    if (!all_objects) {
      console_.abort_run("Validation of " + json_name + " failed, " + member.name +
                         " must be an array of row objects!");
    }

    // Field names: every row holds exactly the schema's names, in its order or in another.
    const field_names& keys = schema->keys;
    bool all_in_order = true;
    bool all_complete = true;
    for (const field_value& entry : *rows) {
      const json_object& object = entry.get<json_object>();
      bool in_order = object.members.size() == keys.size();
      for (std::size_t i = 0; in_order && i < keys.size(); ++i) in_order = object.members[i].name == keys[i];
      if (in_order) continue;
      all_in_order = false;
      // Names in a parsed object are distinct, so holding every key and nothing else is enough.
      bool complete = true;
      for (const object_member& m : object.members) {
        if (std::find(keys.begin(), keys.end(), m.name) == keys.end()) complete = false;
      }
      for (const std::string& key : keys) {
        if (object.find(key) == nullptr) complete = false;
      }
      if (!complete) all_complete = false;
    }
    if (!all_in_order && !all_complete) {
      console_.show_message(
          fill_template("Validation of {0} failed, schema in {1} is incorrect!", {json_name, member.name}));
      console_.abort_run("Invalid or missing keys, auto-correction not possible.");
    }

    // Field values, checked position by position over every row.
    value_list failing;
    for (std::size_t i = 0; i < schema->codes.size() && i < keys.size(); ++i) {
      const field_code code = schema->codes[i];
      if (code == field_code::other) continue;
      bool ok = true;
      for (std::size_t r = 0; ok && r < rows->size(); ++r) {
        const json_object& object = (*rows)[r].get<json_object>();
        const field_value* value = all_in_order ? &object.members[i].value : object.find(keys[i]);
        if (value == nullptr) continue;
        switch (code) {
          case field_code::number:
            ok = value->is_number();
            break;
          case field_code::text:
            ok = value->is_string();
            break;
          case field_code::array32:
          case field_code::array16: {
            const auto* elements = value->get_if<value_list>();
            ok = elements != nullptr;
            for (std::size_t k = 0; ok && k < elements->size(); ++k) {
              ok = (*elements)[k].is_integer() || (*elements)[k].is_bool();
            }
            break;
          }
          case field_code::other:
            break;
        }
      }
      if (!ok && std::find(failing.begin(), failing.end(), field_value(keys[i])) == failing.end()) {
        failing.emplace_back(keys[i]);
      }
    }
    if (!failing.empty()) {
      console_.abort_run(fill_template("Validation of {0} failed, values {1} in {2} do not match the schema!",
                                       {json_name, text_form(field_value(std::move(failing))), member.name}));
    }

    // The rows, their values taken in the schema's order.
    section.schema = schema;
    section.rows.reserve(rows->size());
    for (field_value& entry : *rows) {
      json_object& object = entry.get<json_object>();
      row r;
      r.names = &keys;
      r.values.reserve(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const bool in_place = i < object.members.size() && object.members[i].name == keys[i];
        object_member* m = in_place ? &object.members[i] : nullptr;
        if (m == nullptr) {
          for (object_member& candidate : object.members) {
            if (candidate.name == keys[i]) m = &candidate;
          }
        }
        // Names in a parsed object are distinct, so each member is taken once.
        r.values.push_back(m != nullptr ? std::move(m->value) : field_value());
      }
      section.rows.push_back(std::move(r));
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

}  // namespace veshdlc
