// Which mod files claimed which rows and unique values, so that a later mod file claiming the same
// one can be warned about.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/field_value.hpp"
#include "format/schema_catalogue.hpp"
#include "parts/decoded_table.hpp"
#include "parts/mod_rows.hpp"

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
  // Distinct values in the order they were first added, found through an open-addressing index
  // over their hashes; each value keeps the list of files that gave it. Values match by
  // field_value's ==, so a NaN matches nothing and every NaN added is a value of its own.
  // Hand-written: a std::unordered_map made duplicate_detection/4 1.3x-1.4x slower, a large run's peak +3%.
  class value_records {
   public:
    static constexpr std::uint32_t npos = UINT32_MAX;
    // The value's place, or npos.
    std::uint32_t find(const field_value& value) const;
    // The value's place, added (taken from value) when absent.
    std::uint32_t add(field_value&& value);
    std::uint32_t add(const field_value& value);
    // Appends file to the value's files unless it is already the last one.
    void add_file(std::uint32_t place, std::uint32_t file);
    std::vector<std::uint32_t> files(std::uint32_t place) const;

   private:
    std::uint32_t find(const field_value& value, std::size_t hash) const;
    template <class Value>
    std::uint32_t insert(Value&& value);
    void grow();

    // What each place knows besides its value: the value's hash and its files, the first here and
    // the others in more_.
    struct place_record {
      std::size_t hash;
      std::uint32_t first_file;
      std::uint32_t first_more;  // its first entry in more_, or npos
      std::uint32_t last_more;   // its last entry in more_, or npos
    };
    struct more_file {
      std::uint32_t file;
      std::uint32_t next;
    };
    std::vector<field_value> values_;
    std::vector<place_record> records_;
    std::vector<more_file> more_;
    std::vector<std::uint32_t> slots_;  // places, npos when free; a power of two in size
  };

 public:
  // The same for many rows of one file: the records of one section's key or field and of one tag,
  // found once. Valid while the registry lives.
  class slot {
   public:
    bool seen(const field_value& value) const { return records_->find(value) != value_records::npos; }
    void record(field_value&& value) { records_->add_file(records_->add(std::move(value)), file_); }
    // Copies the value only when it is new.
    void record(const field_value& value) { records_->add_file(records_->add(value), file_); }

   private:
    friend class duplicate_registry;
    value_records* records_ = nullptr;
    std::uint32_t file_ = 0;
  };
  slot slot_for(std::string_view section, const std::string* field, const std::string& tag,
                const std::string& json_name);

 private:

  static std::string section_field(std::string_view section, const std::string* field);

  // The values given to each section's key or field, with the files that gave them; and the
  // records of each tag. Two different pairs can share a tag (section "a_b" with field "c",
  // section "a" with "b_c"); the tag's files are then those of both.
  std::unordered_map<std::string, value_records> records_;
  std::unordered_map<std::string, std::vector<const value_records*>> by_tag_;
  std::vector<std::string> file_names_;
  std::unordered_map<std::string, std::uint32_t> file_index_;
};

// A row of a mod file that claims a key, or a unique value, that earlier mod files claimed.
struct duplicate_conflict {
  std::string file;  // the mod file being loaded
  std::string section;
  std::string field;               // the unique field; empty for the section's key
  field_value value;               // the key or the value
  std::vector<std::string> files;  // the earlier mod files, as the warning lists them

  // The warning the console shows.
  std::string message() const;
};

// Conflicts the console shows one after another, then pauses once.
struct duplicate_group {
  std::vector<duplicate_conflict> conflicts;
};

// The conflicts of one mod file's validated sections with the rows of earlier mod files
// (earlier_rows holds a section once an earlier file had a member for it), and records the file's
// own keys and unique values in the registry. Sections in file order; in each, the key's conflicts,
// then each unique field's.
std::vector<duplicate_group> find_duplicates(const std::vector<mod_section>& sections,
                                             const std::string& json_name, const mod_row_map& earlier_rows,
                                             duplicate_registry& registry);

}  // namespace veshdlc
