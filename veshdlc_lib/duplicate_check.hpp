// Which mod files claimed which rows and unique values, so that a later mod file claiming the same
// one can be warned about.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "field_value.hpp"

namespace veshdlc {

class duplicate_registry {
 public:
  // Source tags: section + "_primary_key" for row keys, section + "_" + field for unique values.
  static std::string primary_key_tag(std::string_view section) {
    return std::string(section) + "_primary_key";
  }
  static std::string unique_tag(std::string_view section, std::string_view field) {
    return std::string(section) + "_" + std::string(field);
  }

  // Whether an earlier mod file gave this value to the section's key (no field) or to a field.
  bool seen_in_section(std::string_view section, const std::string* field, const field_value& value) const;

  // The mod files recorded under the tag with this value, each once, in loading order.
  std::vector<std::string> sources(const std::string& tag, const field_value& value) const;

  // Records that json_name gave the value to the section's key (no field) or to a field, under tag.
  void record(std::string_view section, const std::string* field, const std::string& tag,
              const field_value& value, const std::string& json_name);

 private:
  using value_set = std::unordered_set<field_value, field_value_hash>;
  using file_lists = std::unordered_map<field_value, std::vector<std::uint32_t>, field_value_hash>;

 public:
  // The same for many rows of one file: the records of one section's key or field and of one tag,
  // found once. Valid while the registry lives.
  class slot {
   public:
    bool seen(const field_value& value) const { return seen_->contains(value); }
    void record(const field_value& value) {
      seen_->insert(value);
      // Files are recorded in loading order, so a file already named is the list's last one.
      std::vector<std::uint32_t>& files = (*files_)[value];
      if (files.empty() || files.back() != file_) files.push_back(file_);
    }

   private:
    friend class duplicate_registry;
    value_set* seen_ = nullptr;
    file_lists* files_ = nullptr;
    std::uint32_t file_ = 0;
  };
  slot slot_for(std::string_view section, const std::string* field, const std::string& tag,
                const std::string& json_name);

 private:

  static std::string section_field(std::string_view section, const std::string* field);

  std::unordered_map<std::string, value_set> seen_;
  std::unordered_map<std::string, file_lists> by_tag_;
  std::vector<std::string> file_names_;
  std::unordered_map<std::string, std::uint32_t> file_index_;
};

}  // namespace veshdlc
