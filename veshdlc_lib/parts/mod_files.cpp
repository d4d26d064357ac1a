#include "parts/mod_files.hpp"

#include <algorithm>
#include <system_error>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "format/game_files.hpp"
#include "format/text_form.hpp"

namespace veshdlc {

std::vector<std::string> list_mod_files(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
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

problem decoding_problem(const std::string& file, const json_syntax_error& error) {
  problem p;
  p.kind = problem_kind::syntax;
  p.file = file;
  p.line = error.line;
  p.column = error.column;
  p.character = error.character;
  p.detail = error.description;
  return p;
}

namespace {

// The element width of field i's array code, or 0 when its code is not an array's.
std::size_t array_width(const section_schema& schema, std::size_t i) {
  if (i >= schema.codes.size()) return 0;
  return element_width(schema.codes[i]);
}

// Whether a value has the kind a field's type code takes (an array's elements: integers or
// booleans).
bool value_fits_code(const field_value& value, field_code code) {
  switch (code) {
    case field_code::number:
      return value.is_number();
    case field_code::text:
      return value.is_string();
    case field_code::array32:
    case field_code::array16: {
      const auto* elements = value.get_if<value_list>();
      if (elements == nullptr) return false;
      return std::all_of(elements->begin(), elements->end(),
                         [](const field_value& e) { return e.is_integer() || e.is_bool(); });
    }
    case field_code::other:
      break;
  }
  return true;
}

// What a value is, and what a type code takes, in words.
std::string kind_of(const field_value& value) {
  if (value.is_null()) return "null";
  if (value.is_bool()) return "true or false";
  if (value.is_number()) return "a number";
  if (value.is_string()) return "a string";
  if (value.is_object()) return "an object";
  const auto* elements = value.get_if<value_list>();
  if (elements != nullptr) {
    for (const field_value& e : *elements) {
      if (!e.is_integer() && !e.is_bool()) return "an array holding " + kind_of(e);
    }
  }
  return "an array";
}

std::string kind_wanted(field_code code) {
  switch (code) {
    case field_code::number:
      return "a number";
    case field_code::text:
      return "a string";
    case field_code::array32:
    case field_code::array16:
      return "an array of integers";
    case field_code::other:
      break;
  }
  return "any value";
}

// The candidate nearest to a misspelt name, or "" when none is near: one that differs only in
// letter case, or else one with at most a third of the name's characters (and at least one)
// inserted, removed, changed or swapped with a neighbour.
std::string nearest_name(const std::string& name, const std::vector<std::string>& candidates) {
  const std::size_t limit = std::max<std::size_t>(1, name.size() / 3);
  std::string best;
  std::size_t best_distance = limit + 1;
  std::vector<std::size_t> before, previous, current;
  // A name that differs only in letter case is the likeliest.
  for (const std::string& c : candidates) {
    if (c.size() == name.size() && std::equal(c.begin(), c.end(), name.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
        })) {
      return c;
    }
  }
  for (const std::string& c : candidates) {
    if (c.size() > name.size() + limit || name.size() > c.size() + limit) continue;
    // Optimal string alignment distance, three rows at a time.
    const std::size_t m = c.size();
    before.assign(m + 1, 0);
    previous.resize(m + 1);
    current.resize(m + 1);
    for (std::size_t j = 0; j <= m; ++j) previous[j] = j;
    for (std::size_t i = 1; i <= name.size(); ++i) {
      current[0] = i;
      for (std::size_t j = 1; j <= m; ++j) {
        const std::size_t cost = name[i - 1] == c[j - 1] ? 0 : 1;
        current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
        if (i > 1 && j > 1 && name[i - 1] == c[j - 2] && name[i - 2] == c[j - 1]) {
          current[j] = std::min(current[j], before[j - 2] + 1);
        }
      }
      before.swap(previous);
      previous.swap(current);
    }
    if (previous[m] < best_distance) {
      best_distance = previous[m];
      best = c;
    }
  }
  return best;
}

// A member with nothing in it: an empty array, object or string.
bool is_empty_member(const field_value& value) {
  return (value.is_array() || value.is_object() || value.is_string()) && value.length() == 0;
}

// A problem of a member of the mod file.
problem member_problem(problem_kind kind, const std::string& section, std::string detail) {
  problem p;
  p.kind = kind;
  p.section = section;
  p.detail = std::move(detail);
  return p;
}

// What validation does after one check of a member.
enum class verdict {
  sound,        // the member passed: on to its next check
  next_member,  // the member failed: on to the next member
  stop,         // validation ends
};

// The state of one validate_mod_file call: what members are checked against, and what was found.
struct mod_validator {
  const std::string& json_name;
  const schema_catalogue& catalogue;
  const std::unordered_map<std::string, std::uint32_t>& entry_lengths;
  problems_wanted wanted;
  mod_validation& result;

  // Records a problem; returns whether validation goes on after it.
  bool report(problem p) {
    p.file = json_name;
    if (!result.stop) result.stop = p;
    if (wanted == problems_wanted::every) result.problems.push_back(std::move(p));
    return wanted == problems_wanted::every;
  }

  // Records a problem of a whole member.
  verdict fail_member(problem p) { return report(std::move(p)) ? verdict::next_member : verdict::stop; }

  // The member's name must be a section of a table file, with a usable schema.
  verdict check_schema(const object_member& member, const section_schema*& schema) {
    const auto known = entry_lengths.find(member.name);
    if (known == entry_lengths.end()) {
      problem p = member_problem(problem_kind::unknown_section, member.name,
                                 "no table file has a section of this name");
      std::vector<std::string> names;
      for (const auto& [name, length] : entry_lengths) names.push_back(name);
      std::sort(names.begin(), names.end());
      p.fits = nearest_name(member.name, names);
      if (!p.fits.empty()) p.fits = "did you mean \"" + p.fits + "\"?";
      return fail_member(std::move(p));
    }
    schema = catalogue.find(member.name, known->second);
    if (schema == nullptr) {
      problem p = member_problem(problem_kind::no_schema, member.name,
                                 "the catalogue has no schema for this section (entry length " +
                                     std::to_string(known->second) + ")");
      return fail_member(std::move(p));
    }
    if (!schema->problem.empty() || !schema->key_problem.empty()) {
      const std::string& why = schema->problem.empty() ? schema->key_problem : schema->problem;
      problem p = member_problem(problem_kind::mod_schema_unusable, member.name,
                                 "the section's schema is not usable: " + why);
      p.cause = why;
      return fail_member(std::move(p));
    }
    return verdict::sound;
  }

  // The member must be an array of row objects.
  verdict check_rows_are_objects(const object_member& member, const value_list* rows) {
    std::size_t not_object = 0;
    while (rows != nullptr && not_object < rows->size() && (*rows)[not_object].is_object()) ++not_object;
    if (rows == nullptr || not_object < rows->size()) {
      problem p = member_problem(problem_kind::not_rows, member.name,
                                 rows == nullptr ? "the section must be an array of row objects"
                                                 : "a row must be an object of the section's fields");
      if (rows != nullptr) p.row = not_object;
      return fail_member(std::move(p));
    }
    return verdict::sound;
  }

  // A field name of a row that the section lacks, or one of the section's that the row lacks.
  problem field_name_problem(const std::string& section, std::size_t row, const std::string& field,
                             const field_names& keys, bool missing) const {
    problem p;
    p.kind = missing ? problem_kind::missing_field : problem_kind::unknown_field;
    p.section = section;
    p.row = row;
    p.field = field;
    p.detail = missing         ? "the row lacks this field of the section"
               : field.empty() ? "the row has a field with an empty name, which the section does not have"
                               : "the section has no field of this name";
    if (!missing) {
      p.fits = nearest_name(field, keys);
      if (!p.fits.empty()) p.fits = "did you mean \"" + p.fits + "\"?";
    }
    return p;
  }

  // Field names: every row holds exactly the schema's names, in its order or in another. Sets
  // section_fails, and marks the rows that fail, when they do not; returns whether validation goes on.
  bool check_field_names(const std::string& section, const value_list& rows, const field_names& keys,
                         bool& section_fails, std::vector<bool>& unsound) {
    bool all_in_order = true;
    bool all_complete = true;
    // The rows that are not complete: each row's first name the section lacks, or else the first
    // field of the section it lacks; when every problem is wanted, each such name and field.
    std::vector<problem> incomplete;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const json_object& object = rows[r].get<json_object>();
      bool in_order = object.members.size() == keys.size();
      for (std::size_t i = 0; in_order && i < keys.size(); ++i) in_order = object.members[i].name == keys[i];
      if (in_order) continue;
      all_in_order = false;
      // Names in a parsed object are distinct, so holding every key and nothing else is enough.
      // A name may be empty ("" is a name like any other).
      auto lacks = [&keys](const std::string& name) {
        return std::find(keys.begin(), keys.end(), name) == keys.end();
      };
      const std::string* unknown = nullptr;
      for (const object_member& m : object.members) {
        if (unknown == nullptr && lacks(m.name)) unknown = &m.name;
      }
      const std::string* missing = nullptr;
      for (const std::string& key : keys) {
        if (missing == nullptr && object.find(key) == nullptr) missing = &key;
      }
      if (unknown == nullptr && missing == nullptr) continue;
      all_complete = false;
      unsound[r] = true;
      if (wanted == problems_wanted::first) {
        if (incomplete.empty()) {
          incomplete.push_back(unknown != nullptr ? field_name_problem(section, r, *unknown, keys, false)
                                                  : field_name_problem(section, r, *missing, keys, true));
        }
        continue;
      }
      for (const object_member& m : object.members) {
        if (lacks(m.name)) incomplete.push_back(field_name_problem(section, r, m.name, keys, false));
      }
      for (const std::string& key : keys) {
        if (object.find(key) == nullptr)
          incomplete.push_back(field_name_problem(section, r, key, keys, true));
      }
    }
    if (!all_in_order && !all_complete) {
      section_fails = true;
      for (problem& p : incomplete) {
        if (!report(std::move(p))) return false;
      }
    }
    return true;
  }

  // Field values, checked position by position over every row. Sets section_fails, and marks the
  // rows that fail, when one does not fit its type code; returns whether validation goes on.
  bool check_values(const std::string& section, const value_list& rows, const section_schema& schema,
                    bool& section_fails, std::vector<bool>& unsound) {
    const field_names& keys = schema.keys;
    value_list failing;
    std::size_t failing_row = 0;       // the first failing field's first failing row
    std::string failing_detail;        // and what is wrong with it
    std::vector<problem> wrong_kinds;  // every failing value, when every problem is wanted
    for (std::size_t i = 0; i < schema.codes.size() && i < keys.size(); ++i) {
      const field_code code = schema.codes[i];
      if (code == field_code::other) continue;
      for (std::size_t r = 0; r < rows.size(); ++r) {
        const json_object& object = rows[r].get<json_object>();
        const bool in_place = i < object.members.size() && object.members[i].name == keys[i];
        const field_value* value = in_place ? &object.members[i].value : object.find(keys[i]);
        if (value == nullptr || value_fits_code(*value, code)) continue;
        unsound[r] = true;
        if (failing.empty()) {
          failing_row = r;
          failing_detail = kind_of(*value) + " where the field takes " + kind_wanted(code);
        }
        if (std::find(failing.begin(), failing.end(), field_value(keys[i])) == failing.end()) {
          failing.emplace_back(keys[i]);
        }
        if (wanted == problems_wanted::first) break;
        problem p;
        p.kind = problem_kind::wrong_kind;
        p.section = section;
        p.row = r;
        p.field = keys[i];
        p.detail = kind_of(*value) + " where the field takes " + kind_wanted(code);
        wrong_kinds.push_back(std::move(p));
      }
    }
    if (!failing.empty() && !section_fails) {
      problem p = member_problem(problem_kind::wrong_kind, section, "");
      for (const field_value& name : failing) p.fields.push_back(name.get<std::string>());
      p.row = failing_row;
      p.field = failing.front().get<std::string>();
      p.detail = failing_detail;
      if (!report(std::move(p))) return false;
      for (std::size_t k = 1; k < wrong_kinds.size(); ++k) report(std::move(wrong_kinds[k]));
      section_fails = true;
    } else if (!failing.empty()) {
      for (problem& p : wrong_kinds) report(std::move(p));
    }
    return true;
  }
};

// A checked member's section: its rows, their values taken in the schema's order, leaving out the
// rows marked unsound (each row keeps its place in the file).
mod_section take_rows(object_member& member, value_list& rows, const section_schema& schema,
                      const std::vector<bool>& unsound) {
  const field_names& keys = schema.keys;
  mod_section section;
  section.name = member.name;
  section.schema = &schema;
  section.rows = mod_rows(&keys);
  for (std::size_t place = 0; place < rows.size(); ++place) {
    if (unsound[place]) continue;
    json_object& object = rows[place].get<json_object>();
    const std::size_t r = section.rows.add_row();
    section.rows.set_place_in_file(place);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const bool in_place = i < object.members.size() && object.members[i].name == keys[i];
      object_member* m = in_place ? &object.members[i] : nullptr;
      if (m == nullptr) {
        for (object_member& candidate : object.members) {
          if (candidate.name == keys[i]) m = &candidate;
        }
      }
      // Names in a parsed object are distinct, so each member is taken once; a missing one
      // stays null.
      if (m != nullptr) section.rows.set(r, i, std::move(m->value), array_width(schema, i));
    }
  }
  return section;
}

}  // namespace

mod_validation validate_mod_file(field_value& document, const std::string& json_name,
                                 const schema_catalogue& catalogue,
                                 const std::unordered_map<std::string, std::uint32_t>& entry_lengths,
                                 problems_wanted wanted) {
  mod_validation result;
  mod_validator check{json_name, catalogue, entry_lengths, wanted, result};
  std::vector<mod_section>& sections = result.sections;
  auto* json_data_object = document.get_if<json_object>();
  if (json_data_object == nullptr) {
    problem p;
    p.kind = problem_kind::not_sections;
    p.detail = "the file must hold one JSON object whose members are table sections";
    p.line = 1;  // a problem of the whole file
    check.report(std::move(p));
    return result;
  }
  json_object& json_data = *json_data_object;
  sections.reserve(json_data.members.size());
  for (object_member& member : json_data.members) {
    if (is_empty_member(member.value)) {
      mod_section section;
      section.name = member.name;
      sections.push_back(std::move(section));
      continue;
    }
    const section_schema* schema = nullptr;
    auto* rows = member.value.get_if<value_list>();
    verdict member_checks = check.check_schema(member, schema);
    if (member_checks == verdict::sound) member_checks = check.check_rows_are_objects(member, rows);
    if (member_checks == verdict::stop) return result;
    if (member_checks == verdict::next_member) continue;
    bool section_fails = false;
    std::vector<bool> unsound(rows->size(), false);
    if (!check.check_field_names(member.name, *rows, schema->keys, section_fails, unsound)) return result;
    if (!check.check_values(member.name, *rows, *schema, section_fails, unsound)) return result;
    // When every problem is wanted, the sound rows of a section that fails are kept, so that what
    // only their tables show can be found too.
    if (section_fails && wanted == problems_wanted::first) continue;
    sections.push_back(take_rows(member, *rows, *schema, unsound));
  }
  return result;
}

namespace {

// Turns a mod file's events straight into rows, for files that validation accepts as they are.
// Anything it is not sure of (a problem, a repeated name, a value that is not a row's) makes it
// give up, and the caller takes the long way.
class row_sink : public json_sink {
 public:
  row_sink(const schema_catalogue& catalogue,
           const std::unordered_map<std::string, std::uint32_t>& entry_lengths)
      : catalogue_(catalogue), entry_lengths_(entry_lengths) {}

  bool gave_up() const { return gave_up_; }
  std::vector<mod_section>& sections() { return sections_; }

  void scalar(field_value&& value) override {
    if (gave_up_) return;
    if (depth_ == 3 && code() == field_code::number && value.is_number()) {
      section().rows.set(row_, field_, std::move(value), 0);
      filled();
    } else if (depth_ == 4 && (value.is_integer() || value.is_bool())) {
      elements_.push_back(std::move(value));
    } else {
      give_up();
    }
  }

  void text(std::string_view value) override {
    if (gave_up_) return;
    if (depth_ == 3 && code() == field_code::text) {
      section().rows.set_text(row_, field_, value);
      filled();
    } else {
      give_up();
    }
  }

  void begin_object() override {
    if (gave_up_) return;
    if (depth_ == 0) {
      depth_ = 1;
    } else if (depth_ == 2 && schema_ != nullptr) {
      depth_ = 3;
      row_ = section().rows.add_row();
      filled_.assign(schema_->keys.size(), false);
      fields_ = 0;
    } else {
      give_up();
    }
  }

  void name(std::string_view name) override {
    if (gave_up_) return;
    if (depth_ == 1) {
      start_section(name);
      return;
    }
    // depth 3: a field of a row, most often the next one in the schema's order.
    const field_names& keys = schema_->keys;
    std::size_t j = fields_ < keys.size() && keys[fields_] == name ? fields_ : keys.size();
    if (j == keys.size())
      j = static_cast<std::size_t>(std::find(keys.begin(), keys.end(), name) - keys.begin());
    if (j == keys.size() || filled_[j]) return give_up();
    field_ = j;
  }

  void end_object() override {
    if (gave_up_) return;
    if (depth_ == 1) {
      depth_ = 0;
      return;
    }
    // depth 3: a row holds every field of the schema, each once.
    if (fields_ != schema_->keys.size()) return give_up();
    depth_ = 2;
  }

  void begin_array() override {
    if (gave_up_) return;
    if (depth_ == 1) {
      depth_ = 2;
    } else if (depth_ == 3 && is_array(code())) {
      depth_ = 4;
      elements_.clear();
    } else {
      give_up();
    }
  }

  void end_array() override {
    if (gave_up_) return;
    if (depth_ == 4) {
      depth_ = 3;
      section().rows.set_array(row_, field_, elements_, element_width(code()));
      filled();
      return;
    }
    // depth 2: the end of a section's rows. A member with no rows is not checked at all.
    if (section().rows.empty()) section().schema = nullptr;
    depth_ = 1;
  }

 private:
  void give_up() { gave_up_ = true; }

  mod_section& section() { return sections_.back(); }
  field_code code() const { return schema_->codes[field_]; }

  // The field that took the last value is filled.
  void filled() {
    filled_[field_] = true;
    ++fields_;
  }

  // A member of the file: its schema, when rows of it can be taken as they come.
  void start_section(std::string_view name) {
    for (const mod_section& earlier : sections_) {
      if (earlier.name == name) return give_up();
    }
    mod_section& s = sections_.emplace_back();
    s.name = name;
    schema_ = nullptr;
    row_ = 0;
    if (const auto known = entry_lengths_.find(s.name); known != entry_lengths_.end()) {
      const section_schema* schema = catalogue_.find(s.name, known->second);
      if (schema != nullptr && schema->problem.empty() && schema->key_problem.empty() &&
          schema->keys.size() == schema->codes.size() && !schema->repeated_keys &&
          std::find(schema->codes.begin(), schema->codes.end(), field_code::other) == schema->codes.end()) {
        schema_ = schema;
      }
    }
    s.schema = schema_;
    if (schema_ != nullptr) s.rows = mod_rows(&schema_->keys);
  }

  const schema_catalogue& catalogue_;
  const std::unordered_map<std::string, std::uint32_t>& entry_lengths_;
  bool gave_up_ = false;
  // 0 outside the document, 1 in the file's object, 2 in a section's array, 3 in a row, 4 in an
  // array field.
  int depth_ = 0;
  std::vector<mod_section> sections_;
  const section_schema* schema_ = nullptr;  // the current section's, when its rows can be taken
  std::size_t row_ = 0;                     // the row being filled, in the current section
  std::vector<bool> filled_;
  std::size_t fields_ = 0;  // fields of the current row filled so far
  std::size_t field_ = 0;   // the field that takes the next value
  std::vector<field_value> elements_;
};

}  // namespace

// Finds where problems lie in a mod file's text, all in one pass: for each, the field of a row of
// a section (the last member of that name, whose value counts), or else the row, or else the
// section's name.
class problem_locator : public json_sink {
 public:
  explicit problem_locator(std::vector<problem>& problems) : problems_(problems), places_(problems.size()) {
    for (std::size_t i = 0; i < problems.size(); ++i) {
      if (!problems[i].section.empty()) by_section_[problems[i].section].push_back(i);
    }
  }

  // Sets each problem's line, where one was found.
  void set_lines() const {
    for (std::size_t i = 0; i < problems_.size(); ++i) {
      const place& p = places_[i];
      const std::optional<std::size_t> line = p.field ? p.field : p.row ? p.row : p.section;
      if (line) problems_[i].line = line;
    }
  }

  void scalar(field_value&&) override { element(); }
  void text(std::string_view) override { element(); }
  void begin_object() override { open(); }
  void begin_array() override { open(); }
  void end_object() override { close(); }
  void end_array() override { close(); }
  void name(std::string_view name) override {
    if (depth_ == 1) {
      const auto found = by_section_.find(std::string(name));
      section_ = found == by_section_.end() ? nullptr : &found->second;
      if (section_ != nullptr) {
        const std::size_t line = line_here();
        for (const std::size_t i : *section_) places_[i] = place{line, {}, {}};
      }
      elements_ = 0;
    } else if (depth_ == 3 && !row_.empty()) {
      for (const std::size_t i : row_) {
        if (problems_[i].field == name) places_[i].field = line_here();
      }
    }
  }

 private:
  struct place {
    std::optional<std::size_t> section;
    std::optional<std::size_t> row;
    std::optional<std::size_t> field;
  };

  // The line of the reader's place; places only move forward, so lines are counted once.
  std::size_t line_here() {
    const std::string_view text = source_text();
    const std::size_t to = std::min(offset(), text.size());
    if (to > counted_to_) {
      lines_ += static_cast<std::size_t>(std::count(text.begin() + counted_to_, text.begin() + to, '\n'));
      counted_to_ = to;
    }
    return lines_ + 1;
  }

  // A value begins; in a section's array, it is the next row. Returns whether problems lie in it.
  bool element() {
    bool has_problems = false;
    if (depth_ == 2 && section_ != nullptr) {
      std::optional<std::size_t> line;
      for (const std::size_t i : *section_) {
        if (problems_[i].row && *problems_[i].row == elements_) {
          if (!line) line = line_here();
          places_[i].row = line;
          places_[i].field.reset();
          has_problems = true;
        }
      }
      ++elements_;
    }
    return has_problems;
  }
  void open() {
    const std::size_t row = elements_;
    if (element()) {
      for (const std::size_t i : *section_) {
        if (problems_[i].row && *problems_[i].row == row) row_.push_back(i);
      }
    }
    ++depth_;
  }
  void close() {
    --depth_;
    if (depth_ == 2) row_.clear();
    if (depth_ == 1) section_ = nullptr;
  }

  std::vector<problem>& problems_;
  std::vector<place> places_;
  std::unordered_map<std::string, std::vector<std::size_t>> by_section_;
  const std::vector<std::size_t>* section_ = nullptr;  // the problems in the current section
  std::vector<std::size_t> row_;                       // the problems in the current row
  int depth_ = 0;
  std::size_t elements_ = 0;
  std::size_t counted_to_ = 0;
  std::size_t lines_ = 0;
};

void locate_problems(std::string_view text, std::vector<problem>& problems) {
  problem_locator locator(problems);
  parse_mod_json(text, locator);
  locator.set_lines();
}

mod_file_load load_mod_text(std::string_view bytes, const std::string& json_name,
                            const schema_catalogue& catalogue,
                            const std::unordered_map<std::string, std::uint32_t>& entry_lengths,
                            problems_wanted wanted) {
  mod_file_load load;
  {
    row_sink sink(catalogue, entry_lengths);
    load.syntax = parse_mod_json(bytes, sink);
    if (load.syntax) return load;
    if (!sink.gave_up()) {
      load.validation.sections = std::move(sink.sections());
      return load;
    }
  }
  json_parse_result parsed = parse_mod_json(bytes);
  load.validation = validate_mod_file(*parsed.value, json_name, catalogue, entry_lengths, wanted);
  std::vector<problem>& problems = load.validation.problems;
  if (load.validation.stop && problems.empty()) {
    problems.push_back(std::move(*load.validation.stop));
    locate_problems(bytes, problems);
    load.validation.stop = std::move(problems.front());
    problems.clear();
  } else if (!problems.empty()) {
    locate_problems(bytes, problems);
    load.validation.stop = problems.front();
  }
  return load;
}

loaded_mod_file read_mod_file(std::string name, const std::filesystem::path& path, std::string& bytes,
                              const schema_catalogue& catalogue,
                              const std::unordered_map<std::string, std::uint32_t>& entry_lengths,
                              problems_wanted wanted) {
  loaded_mod_file file;
  file.name = std::move(name);
  try {
    read_file_into(path, bytes);
  } catch (const io_error& e) {
    file.read_error = e.what();
    return file;
  }
  file.load = load_mod_text(bytes, file.name, catalogue, entry_lengths, wanted);
  return file;
}

}  // namespace veshdlc
