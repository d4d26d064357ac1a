// veshdlc plan --html: the plan as one self-contained page for players, to open by double-click.
//
// One UTF-8 file, its style and script inline and no address anywhere in its markup, so it shows the
// same offline. A summary (tables rebuilt, rows added and replaced per mod file, conflicts, tables
// the game replaced), then per table and section the planned rows, each with its key, action,
// winning mod file, the files it overrode and every field it changes, old and new. A text box
// (id "filter") keeps visible only the rows whose winning mod file's name holds the text typed,
// whatever the letter case.
//
// Every planned row is one element with data-table, data-section, data-key (the key as compact
// JSON, "null" for a row without a key), data-action and data-mod, and no other element has
// data-action; inside it one element of class "changed" per entry of the row's "changes". Up to
// all_rows_up_to rows, every row is in the markup and visible when the page loads; a larger plan
// keeps its rows as data and shows a section's rows once it is opened, so that it opens quickly.
//
// Texts from the plan (names, keys, values) are escaped wherever they stand, as text, attribute
// or script data; a byte that is not UTF-8, and a zero byte, becomes U+FFFD. The page holds no date
// and no path but the names the plan gives: the same plan gives the same bytes on every host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plan_output.hpp"

namespace veshdlc::cli {

// The largest plan whose rows are all in the page's markup when it loads.
constexpr std::size_t kPageRowsInMarkup = 20000;

// A merged patch that no longer fits the mod files it was merged from: its file name and, in a
// player's words, what went out of date. The page shows it in its summary only when there is one.
struct out_of_date_patch {
  std::string file;
  std::string why;
};

class plan_page : public plan_output {
 public:
  explicit plan_page(std::size_t all_rows_up_to = kPageRowsInMarkup) : all_rows_up_to_(all_rows_up_to) {}

  void table(const std::string& name, bool rebuilt, const std::string& reason, bool replaced) override;
  void section(const std::string& name, std::uint32_t rows_before, std::size_t rows_after) override;
  void row(const field_value& row) override;
  void end_table() override {}

  // The hook for `veshdlc merge`: a patch of its that is out of date, for the summary.
  void set_out_of_date_patch(out_of_date_patch patch) { patch_ = std::move(patch); }
  // The run would stop at an error: the page says that what follows the last table is not planned.
  void set_run_stops() { run_stops_ = true; }

  // The whole page.
  std::string finish() const;

  // One planned row, each text already as the page shows it (valid UTF-8).
  struct shown_row {
    struct field {
      std::string name;
      std::string before;  // empty for a merged field the row does not change
      std::string after;
      std::string origin;  // the mod file a merged patch took the field from, or empty
      bool changed = true;
    };
    std::string key;        // compact JSON
    std::string key_shown;  // "key 3", "(no key)"
    std::string action;
    std::string mod;
    std::vector<std::string> overrides;
    std::vector<field> fields;
  };

 private:
  struct section_rows {
    std::string name;
    std::uint32_t rows_before = 0;
    std::size_t rows_after = 0;
    std::size_t count = 0;
    std::size_t conflicts = 0;
    std::vector<shown_row> rows;  // while the plan fits the markup
    std::string data;             // then: the rows as script data, a JSON array's items
  };
  struct table_rows {
    std::string name;
    bool rebuilt = false;
    std::string reason;
    bool replaced = false;
    std::vector<section_rows> sections;
  };
  struct mod_counts {
    std::size_t added = 0;
    std::size_t replaced = 0;
    std::size_t overridden = 0;  // rows of the file that a later one overrode
  };

  bool rows_as_data() const { return rows_ > all_rows_up_to_; }
  void move_rows_to_data();
  std::string summary() const;
  std::string body() const;

  std::size_t all_rows_up_to_;
  std::vector<table_rows> tables_;
  std::map<std::string, mod_counts> mods_;  // by name: the loading order
  std::size_t rows_ = 0;
  std::size_t conflicts_ = 0;
  std::optional<out_of_date_patch> patch_;
  bool run_stops_ = false;
};

// Texts of the plan as the page writes them, each valid UTF-8 whatever it is given.
// As text of an element, and as a double-quoted attribute value.
std::string page_text(std::string_view text);
std::string page_attribute(std::string_view text);
// As a JSON string for the page's script, with no '<', '>' or '&' (so no "</script").
std::string page_script_string(std::string_view text);
// A value in compact JSON (no spaces, no line breaks), as json_text writes each of its parts.
std::string compact_json(const field_value& value);

}  // namespace veshdlc::cli
