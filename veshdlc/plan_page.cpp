/*
 * Builds one HTML page from a plan that arrives as table, section and row calls, and returns it as
 * a string from finish. Each row is reduced to a shown_row, counted, and then either kept for
 * markup or, in a large plan, appended to its section as JSON text that the page's script turns
 * into elements when the section is opened. summary and body read the totals that row gathers, so
 * finish belongs after the last row. Text from the plan enters the page through page_text,
 * page_attribute or page_script_string, all built on for_each_character.
 */
#include "plan_page.hpp"

#include <string_view>

#include "base/utf8.hpp"
#include "format/json_writer.hpp"
#include "text_lines.hpp"

namespace veshdlc::cli {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Calls each(code point, bytes) for every character of text, a byte that is not UTF-8 and a zero
// byte given as U+FFFD.
template <class Each>
void for_each_character(std::string_view text, Each each) {
  // The header has no increment because characters differ in width. Each branch moves i on by at
  // least one byte, which is what ends the loop.
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c != 0 && c < 0x80) {
      each(char32_t{c}, text.substr(i, 1));
      ++i;
      continue;
    }
    // A zero byte skips the decoder and takes an empty result, so that it falls into the same
    // branch as a byte that does not decode.
    const decoded_utf8 d = c == 0 ? decoded_utf8{} : decode_utf8(text, i);
    if (d.length == 0) {
      each(char32_t{0xFFFD}, std::string_view(kReplacement));
      // Only the one bad byte is passed over, and decoding starts afresh at the next: the bytes
      // 'a', 0xFF, 'b' come out as a, U+FFFD, b.
      ++i;
    } else {
      each(d.code_point, text.substr(i, d.length));
      i += d.length;
    }
  }
}

// Covers the controls below 0x20, DEL, and 0x80 to 0x9F. The last group takes two bytes in UTF-8,
// so the test needs the decoded code point and would fail on single bytes.
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

void append_hex_escape(std::string& out, char32_t c) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(c >> shift) & 0xF];
}

// A character as JSON escapes it: \n, \r and \t by name, any other as \uXXXX.
void append_escape(std::string& out, char32_t c) {
  if (c == '\n') {
    out += "\\n";
  } else if (c == '\r') {
    out += "\\r";
  } else if (c == '\t') {
    out += "\\t";
  } else {
    append_hex_escape(out, c);
  }
}

// A name as the page shows it: a control character, which would not show, as its escape (\n, \t,
// \r, \u00XX); everything else as it stands.
std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Works on the text before any markup escaping. The result still has to go through page_text or
  // page_script_string, since characters such as < and & are left as they stand.
  for_each_character(name, [&](char32_t c, std::string_view bytes) {
    if (!is_control(c)) {
      out += bytes;
    } else {
      append_escape(out, c);
    }
  });
  return out;
}

// Escapes what markup reads in text and in attribute values; with in_attribute, the line breaks
// and tabs as references too, so that an attribute keeps them as they are.
std::string escaped(std::string_view text, bool in_attribute) {
  std::string out;
  out.reserve(text.size());
  for_each_character(text, [&](char32_t c, std::string_view bytes) {
    // The input is read once and the output never again, so the ampersands written here are not
    // escaped a second time: "<&" becomes "&lt;&amp;".
    switch (c) {
      case '&':
        out += "&amp;";
        return;
      case '<':
        out += "&lt;";
        return;
      case '>':
        out += "&gt;";
        return;
      case '"':
        out += "&quot;";
        return;
      case '\'':
        out += "&#39;";
        return;
      default:
        break;
    }
    // A carriage return becomes a reference even in text, because an HTML parser turns a raw one
    // into a line feed. A line feed or tab stays raw in text, while in an attribute a tab becomes
    // "&#9;".
    if (c < 0x20 && (in_attribute || (c != '\n' && c != '\t'))) {
      out += "&#" + std::to_string(static_cast<unsigned>(c)) + ";";
    } else {
      out += bytes;
    }
  });
  return out;
}

// Gives null both when the value is not an object and when it has no such member, so callers need
// a single test.
const field_value* member(const field_value& object, std::string_view name) {
  const auto* o = object.get_if<json_object>();
  return o == nullptr ? nullptr : o->find(std::string(name));
}

// A missing member and one that is not a string both give the empty string; callers cannot tell
// them apart.
std::string string_member(const field_value& object, std::string_view name) {
  const field_value* v = member(object, name);
  const auto* s = v == nullptr ? nullptr : v->get_if<std::string>();
  return s == nullptr ? std::string() : *s;
}

const std::vector<object_member>& object_members(const field_value* v) {
  // A shared empty list gives the function something to refer to when v is null or not an object.
  // Otherwise the reference points into v and lasts only as long as v does.
  static const std::vector<object_member> none;
  const auto* o = v == nullptr ? nullptr : v->get_if<json_object>();
  return o == nullptr ? none : o->members;
}

// A plan's row as the page shows it.
plan_page::shown_row shown_row_of(const field_value& r) {
  plan_page::shown_row out;
  const field_value* key = member(r, "key");
  const field_value no_key;
  // Two forms of the key are kept: the compact JSON goes into data-key, the other is what a reader
  // sees. A missing key is written as a default field_value.
  out.key = compact_json(key == nullptr ? no_key : *key);
  out.key_shown = key == nullptr || key->is_null() ? std::string("(no key)") : "key " + shown_value(*key);
  out.action = string_member(r, "action");
  out.mod = string_member(r, "mod");
  if (const field_value* overrides = member(r, "overrides"); overrides != nullptr && overrides->is_array()) {
    for (const field_value& o : overrides->get<value_list>()) {
      // An element that is not a string is dropped, so it counts neither as an overridden file nor
      // towards a conflict.
      if (const auto* s = o.get_if<std::string>()) out.overrides.push_back(*s);
    }
  }
  const std::vector<object_member>& merged_from = object_members(member(r, "merged_from"));
  // Looks a field up by its name as the plan gives it, not by its shown form, which may hold
  // escapes and then would not match. An empty result means the row names no origin for the field,
  // and the markup then leaves out "from".
  const auto origin_of = [&](const std::string& field) {
    for (const object_member& m : merged_from) {
      if (m.name == field) return m.value.is_string() ? m.value.get<std::string>() : shown_value(m.value);
    }
    return std::string();
  };
  for (const object_member& c : object_members(member(r, "changes"))) {
    const auto* pair = c.value.get_if<value_list>();
    // A change is normally the pair [old, new]. Any other shape is still shown: the whole value
    // goes into the after part and the before part stays empty.
    const bool two = pair != nullptr && pair->size() == 2;
    out.fields.push_back({shown_name(c.name), two ? shown_value((*pair)[0]) : std::string(),
                          two ? shown_value((*pair)[1]) : shown_value(c.value), origin_of(c.name), true});
  }
  // Adds the fields that have an origin but no change, marked as not changed. With changes {a} and
  // merged_from {a, b}, the first loop gives a with its origin and this one adds only b.
  for (const object_member& m : merged_from) {
    const field_value* changes = member(r, "changes");
    // For an added row, changes is no object, so nothing is skipped and all its merged fields are
    // listed.
    if (changes != nullptr && member(*changes, m.name) != nullptr) continue;
    out.fields.push_back({shown_name(m.name), {}, {}, origin_of(m.name), false});
  }
  return out;
}

std::string joined_names(const std::vector<std::string>& names) {
  std::string out;
  // Names are made visible but not yet escaped for markup; the caller passes the joined string
  // through page_text.
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + shown_name(n);
  return out;
}

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  // Only 1 takes the singular: 0 gives "0 rows", 1 gives "1 row".
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// One planned row as markup; the script's row_element builds the same elements from script data.
void append_row_markup(std::string& out, const std::string& table, const std::string& section,
                       const plan_page::shown_row& r) {
  const bool conflict = !r.overrides.empty();
  out += conflict ? "<div class=\"row conflict\"" : "<div class=\"row\"";
  // The attributes carry the plan's own strings, without shown_name, so the filter matches
  // data-mod against the real file name. The script finds rows by data-action, so a row without
  // that attribute would be neither filtered nor counted.
  out += " data-table=\"" + page_attribute(table) + "\" data-section=\"" + page_attribute(section) +
         "\" data-key=\"" + page_attribute(r.key) + "\" data-action=\"" + page_attribute(r.action) +
         "\" data-mod=\"" + page_attribute(r.mod) + "\">";
  out += "<div class=\"head\"><span class=\"key\">" + page_text(r.key_shown) +
         "</span> <span class=\"action\">" + page_text(r.action) + "</span> by <span class=\"mod\">" +
         page_text(shown_name(r.mod)) + "</span>";
  if (conflict) {
    out += " <span class=\"over\">over " + page_text(joined_names(r.overrides)) +
           "</span> <span class=\"badge conflict\">conflict</span>";
  }
  out += "</div>";
  if (!r.fields.empty()) {
    out += "<ul class=\"fields\">";
    for (const plan_page::shown_row::field& f : r.fields) {
      // A changed field shows both values and, if known, its origin. An unchanged one has no
      // values to show, only the mod file it was merged from.
      if (f.changed) {
        out += "<li class=\"changed\"><span class=\"field\">" + page_text(f.name) + "</span> <del>" +
               page_text(f.before) + "</del> <span class=\"arrow\">\u2192</span> <ins>" + page_text(f.after) +
               "</ins>";
        if (!f.origin.empty())
          out += " <span class=\"origin\">from " + page_text(shown_name(f.origin)) + "</span>";
      } else {
        out += "<li class=\"merged\"><span class=\"field\">" + page_text(f.name) +
               "</span> <span class=\"origin\">merged from " + page_text(shown_name(f.origin)) + "</span>";
      }
      out += "</li>";
    }
    out += "</ul>";
  }
  out += "</div>\n";
}

// One planned row as script data: [key, key shown, action, mod, mod shown, [overrides shown],
// [[field, before, after, origin shown, changed]...]].
void append_row_data(std::string& out, const plan_page::shown_row& r) {
  // The script's rowElement unpacks this array by position, so a change in the order or number of
  // entries has to be made there too. Table and section names are left out here because body
  // writes them once per section.
  out += "[" + page_script_string(r.key) + "," + page_script_string(r.key_shown) + "," +
         page_script_string(r.action) + "," + page_script_string(r.mod) + "," +
         page_script_string(shown_name(r.mod)) + ",[";
  for (std::size_t i = 0; i < r.overrides.size(); ++i) {
    // Names take their shown form here, since the script inserts them as plain text and does no
    // such conversion itself. Only the mod is also sent in its original form, for data-mod.
    out += (i == 0 ? "" : ",") + page_script_string(shown_name(r.overrides[i]));
  }
  out += "],[";
  for (std::size_t i = 0; i < r.fields.size(); ++i) {
    const plan_page::shown_row::field& f = r.fields[i];
    out += (i == 0 ? "[" : ",[") + page_script_string(f.name) + "," + page_script_string(f.before) + "," +
           page_script_string(f.after) + "," + page_script_string(shown_name(f.origin)) + "," +
           (f.changed ? "1" : "0") + "]";
  }
  out += "]]";
}

// Declared ahead so that finish can use the two long texts defined at the end. Their size is
// unknown until then, so code above the definitions can read them as zero-terminated strings but
// cannot apply sizeof.
extern const char kStyle[];
extern const char kScript[];

}  // namespace

// For text between tags. Line feeds and tabs pass through, so a name that must stay on one line
// goes through shown_name first.
std::string page_text(std::string_view text) {
  return escaped(text, false);
}

// For attribute values in quotes, both kinds of which are escaped. A line feed in a key is written
// as "&#10;" and so reaches the script unchanged.
std::string page_attribute(std::string_view text) {
  return escaped(text, true);
}

std::string page_script_string(std::string_view text) {
  std::string out = "\"";
  for_each_character(text, [&](char32_t c, std::string_view bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += bytes;
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x2028 || c == 0x2029) {
      append_escape(out, c);
    } else {
      out += bytes;
    }
  });
  return out + "\"";
}

// Writes a value without blanks or line breaks, calling itself for nested values and leaving
// scalars to json_text. An object with member a holding the list 1, 2 becomes {"a":[1,2]}.
std::string compact_json(const field_value& value) {
  const auto list = [](const value_list& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + compact_json(items[i]);
    return out + "]";
  };
  if (const auto* a = value.get_if<value_list>()) return list(*a);
  // A composite key is written as a plain list of its parts, so the two kinds look the same in
  // data-key.
  if (const auto* k = value.get_if<composite_key>()) return list(k->parts);
  if (const auto* o = value.get_if<json_object>()) {
    std::string out = "{";
    for (std::size_t i = 0; i < o->members.size(); ++i) {
      out += (i == 0 ? "" : ",") + json_text(field_value(o->members[i].name)) + ":" +
             compact_json(o->members[i].value);
    }
    return out + "}";
  }
  return json_text(value);
}

void plan_page::table(const std::string& name, bool rebuilt, const std::string& reason, bool replaced) {
  // The new table starts without sections; the section and row calls that follow add to the last
  // one in the list.
  tables_.push_back({name, rebuilt, reason, replaced, {}});
}

void plan_page::section(const std::string& name, std::uint32_t rows_before, std::size_t rows_after) {
  // A section that comes before any table gets a table with no name, because back() on an empty
  // vector is undefined.
  if (tables_.empty()) tables_.push_back({});
  section_rows s;
  s.name = name;
  s.rows_before = rows_before;
  s.rows_after = rows_after;
  tables_.back().sections.push_back(std::move(s));
}

void plan_page::row(const field_value& row) {
  if (tables_.empty()) tables_.push_back({});
  // The same holds for a row that comes before any section of its table: it gets a section with no
  // name.
  if (tables_.back().sections.empty()) tables_.back().sections.push_back({});
  section_rows& s = tables_.back().sections.back();
  shown_row r = shown_row_of(row);
  mod_counts& counts = mods_[r.mod];
  // Any action other than "added" counts as replaced, which lets summary work out the replaced
  // rows by subtraction.
  ++(r.action == "added" ? counts.added : counts.replaced);
  // The row counts once for its own mod and once against each file it overrides. A row of B over A
  // raises B's added or replaced figure and A's overridden figure.
  for (const std::string& o : r.overrides) ++mods_[o].overridden;
  // Counts rows, not files: a row that overrides three files is one conflict.
  if (!r.overrides.empty()) {
    ++s.conflicts;
    ++conflicts_;
  }
  ++s.count;
  // Raised before the choice below, so the row that crosses the limit is itself already stored as
  // data.
  ++rows_;
  if (rows_as_data()) {
    // True for exactly one row, the first past the limit. The earlier rows have to be moved before
    // this one is appended, or it would come ahead of them in its section.
    if (rows_ == all_rows_up_to_ + 1) move_rows_to_data();
    if (!s.data.empty()) s.data += ',';
    append_row_data(s.data, r);
  } else {
    s.rows.push_back(std::move(r));
  }
}

void plan_page::move_rows_to_data() {
  for (table_rows& t : tables_) {
    for (section_rows& s : t.sections) {
      for (const shown_row& r : s.rows) {
        // The entries are separated by commas but have no brackets around them; body adds those.
        if (!s.data.empty()) s.data += ',';
        append_row_data(s.data, r);
      }
      // body writes markup for whatever is left in rows, so a row kept here would appear twice,
      // once as markup and once as data.
      s.rows = {};
    }
  }
}

std::string plan_page::summary() const {
  std::string out = "<section class=\"summary\"><h2>Summary</h2>\n";
  if (run_stops_) {
    out +=
        "<p class=\"notice stop\" id=\"run-stops\"><strong>A run would stop at an error</strong> (veshdlc "
        "plan prints it): this page shows only what the run does before it.</p>\n";
  }
  if (patch_) {
    out +=
        "<p class=\"notice patch\" id=\"out-of-date-patch\"><strong>Out-of-date patch:</strong> <span "
        "class=\"name\">" +
        page_text(shown_name(patch_->file)) + "</span>: " + page_text(patch_->why) + "</p>\n";
  }
  // One pass over the tables gathers all three results, as the notices about game updates are
  // written before the figures.
  std::size_t rebuilt = 0;
  std::vector<std::string> updated;
  std::string not_rebuilt;
  for (const table_rows& t : tables_) {
    rebuilt += t.rebuilt ? 1 : 0;
    if (t.replaced) updated.push_back(t.name);
    if (!t.rebuilt) {
      // This string is already markup with its names escaped, so it is added below without
      // page_text; a second escaping would show the tags as text.
      not_rebuilt += "<li><span class=\"name\">" + page_text(shown_name(t.name)) + "</span>" +
                     (t.reason.empty() ? "" : ": " + page_text(shown_name(t.reason))) + "</li>";
    }
  }
  for (const std::string& t : updated) {
    out +=
        "<p class=\"notice update\"><strong>Game update:</strong> the game replaced <span class=\"name\">" +
        page_text(shown_name(t)) +
        "</span> after its backup was taken; a run would rebuild it from the old backup and throw the update "
        "away. Run <code>veshdlc refresh-backups</code> first.</p>\n";
  }
  out += "<ul class=\"figures\"><li><b>" + std::to_string(rebuilt) + "</b> of " +
         plural(tables_.size(), "table", "tables") + " rebuilt</li>";
  std::size_t added = 0;
  // Each row was counted under exactly one mod, so the sum covers all added rows and the rest of
  // rows_ are the replaced ones: 5 rows with 2 added leave 3 replaced.
  for (const auto& [mod, counts] : mods_) added += counts.added;
  out += "<li><b>" + std::to_string(added) + "</b> " + (added == 1 ? "row" : "rows") + " added</li><li><b>" +
         std::to_string(rows_ - added) + "</b> replaced</li><li><b>" + std::to_string(conflicts_) + "</b> " +
         (conflicts_ == 1 ? "conflict" : "conflicts") + "</li><li><b>" + std::to_string(updated.size()) +
         "</b> " + (updated.size() == 1 ? "game update" : "game updates") + "</li></ul>\n";
  if (!not_rebuilt.empty()) out += "<p>Left as they are:</p><ul class=\"skipped\">" + not_rebuilt + "</ul>\n";
  if (rows_ == 0) out += "<p>No mod rows: a run writes the game's rows as they are.</p>\n";
  if (!mods_.empty()) {
    out +=
        "<table class=\"mods\"><thead><tr><th>Mod file (loading order)</th><th>Added</th><th>Replaced</th>"
        "<th>Overridden</th></tr></thead><tbody>\n";
    // A file can be listed with no added or replaced rows: row also makes an entry for a file that
    // is only overridden.
    for (const auto& [mod, counts] : mods_) {
      out += "<tr><td class=\"name\">" + page_text(shown_name(mod)) + "</td><td>" +
             std::to_string(counts.added) + "</td><td>" + std::to_string(counts.replaced) + "</td><td>" +
             std::to_string(counts.overridden) + "</td></tr>\n";
    }
    out +=
        "</tbody></table>\n<p class=\"hint\">Overridden: rows of the file that a file loaded later gives "
        "again, and wins.</p>\n";
  }
  return out + "</section>\n";
}

std::string plan_page::body() const {
  std::string out = "<main>\n";
  // The script elements with row data are collected apart and placed after main, outside the
  // sections they belong to.
  std::string data;
  std::size_t data_sections = 0;
  for (const table_rows& t : tables_) {
    out += "<section class=\"table\"><h2><span class=\"name\">" + page_text(shown_name(t.name)) + "</span> " +
           (t.rebuilt ? "<span class=\"badge rebuilt\">rebuilt</span>"
                      : "<span class=\"badge kept\">not rebuilt</span>") +
           (t.replaced ? " <span class=\"badge update\">replaced by the game</span>" : "") + "</h2>\n";
    if (!t.reason.empty()) out += "<p class=\"reason\">" + page_text(shown_name(t.reason)) + "</p>\n";
    for (const section_rows& s : t.sections) {
      // Only a section with rows is filled on demand. An empty one is written open with its note,
      // and takes no number.
      const bool on_demand = rows_as_data() && s.count > 0;
      out += on_demand ? "<details class=\"section\" data-rows=\"" + std::to_string(data_sections) + "\">"
                       : std::string("<details class=\"section\" open>");
      out += "<summary><span class=\"name\">" + page_text(shown_name(s.name)) +
             "</span> <span class=\"counts\">" + plural(s.rows_before, "row", "rows") + " \u2192 " +
             plural(s.rows_after, "row", "rows") + "</span> <span class=\"planned\">" +
             plural(s.count, "mod row", "mod rows") + "</span>" +
             (s.conflicts == 0 ? ""
                               : " <span class=\"badge conflict\">" +
                                     plural(s.conflicts, "conflict", "conflicts") + "</span>") +
             "</summary><div class=\"rows\">\n";
      if (s.count == 0) out += "<p class=\"none\">No mod rows: the game's rows as they are.</p>\n";
      // Writes nothing in a large plan, where rows is empty and the script fills the box instead.
      for (const shown_row& r : s.rows) append_row_markup(out, t.name, s.name, r);
      out += "</div></details>\n";
      if (on_demand) {
        // The number is raised only here, after data-rows has used it, so both carry the same
        // value: the first such section has data-rows 0 and the id rows-0. The script finds the
        // data by that match, and reads the members t, s and r.
        data += "<script type=\"application/json\" id=\"rows-" + std::to_string(data_sections++) +
                "\">{\"t\":" + page_script_string(t.name) + ",\"s\":" + page_script_string(s.name) +
                ",\"r\":[" + s.data + "]}</script>\n";
      }
    }
    out += "</section>\n";
  }
  return out + "</main>\n" + data;
}

std::string plan_page::finish() const {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\">\n<meta name=\"color-scheme\" content=\"light "
      "dark\">\n"
      "<title>veshdlc plan</title>\n<style>";
  // Style and script are written into the page itself, so it opens without any other file beside
  // it.
  out += kStyle;
  out +=
      "</style>\n</head>\n<body>\n<header><h1>What a run would write</h1><p>The plan of <code>veshdlc "
      "plan</code>: what <code>veshdlc_make_tbls</code> would write if it ran now. Nothing is written until "
      "it runs.</p></header>\n";
  out += summary();
  // The script looks up the ids filter and shown as soon as it starts, so both elements have to be
  // there even in a plan without rows.
  out +=
      "<div class=\"tools\"><label for=\"filter\">Show the rows of mod files whose name contains</label> "
      "<input id=\"filter\" type=\"search\" autocomplete=\"off\" spellcheck=\"false\"> <span id=\"shown\" "
      "aria-live=\"polite\"></span>";
  if (rows_as_data()) {
    out += "<p class=\"hint\">" + plural(rows_, "row", "rows") +
           ", too many to show at once: open a section to see its rows.</p>";
  }
  out += "</div>\n";
  out += body();
  // Comes last because the script runs as soon as it is parsed: the filter, the sections and the
  // row data must already be in the document for it to find them.
  out += "<script>";
  // Goes in unescaped, as markup escapes are not decoded inside a script element. The text must
  // therefore never contain a closing script tag, not even in a comment or string.
  out += kScript;
  out += "</script>\n</body>\n</html>\n";
  return out;
}

namespace {

// The class names and the data-action value "added" are shared with append_row_markup and the
// script's rowElement, so a rename has to reach all three. Rows keep their white space, which is
// why a row's markup has no line break inside it, only after it. The last rule makes the filter's
// hidden attribute win over any other display setting.
const char kStyle[] = R"css(
:root{--bg:#f7f7f5;--fg:#1c1e21;--muted:#5c6068;--card:#fff;--line:#d8dbe0;--added:#1a7f37;--replaced:#0b5cad;
--old-bg:#ffe0dc;--old-fg:#8a1c12;--new-bg:#d5f3da;--new-fg:#0f5323;--warn-bg:#fff3d1;--warn:#b07d00;
--bad-bg:#ffe4e4;--bad:#c62828;--conflict:#b35c00}
@media (prefers-color-scheme:dark){:root{--bg:#14161a;--fg:#e5e6e8;--muted:#a2a6ad;--card:#1e2126;
--line:#353a41;--added:#5ccb7c;--replaced:#6db1ff;--old-bg:#4d201c;--old-fg:#ffb3aa;--new-bg:#163d21;
--new-fg:#a7f0b9;--warn-bg:#3a2f10;--warn:#e0b03a;--bad-bg:#421b1b;--bad:#f06464;--conflict:#ffb561}}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%}
body{margin:0;background:var(--bg);color:var(--fg);font:15px/1.45 system-ui,-apple-system,"Segoe UI",sans-serif}
header,.summary,.tools,main{max-width:64rem;margin:0 auto;padding:0 .75rem}
h1{font-size:1.4rem;margin:.8rem 0 .2rem}
h2{font-size:1.15rem;margin:1rem 0 .4rem}
header p,.hint,.reason,.none{color:var(--muted);margin:.2rem 0}
code{font-family:ui-monospace,Menlo,Consolas,monospace;font-size:.92em}
.name,.row{white-space:pre-wrap;overflow-wrap:anywhere}
.notice{border-left:4px solid var(--warn);background:var(--warn-bg);padding:.4rem .6rem;border-radius:4px}
.notice.stop{border-color:var(--bad);background:var(--bad-bg)}
.figures{display:flex;flex-wrap:wrap;gap:.4rem;list-style:none;padding:0;margin:.5rem 0}
.figures li{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:.2rem .6rem}
.figures b{font-size:1.1em}
.mods{border-collapse:collapse;width:100%;background:var(--card)}
.mods th,.mods td{border:1px solid var(--line);padding:.2rem .45rem;text-align:right}
.mods th:first-child,.mods td:first-child{text-align:left}
.mods td.name{overflow-wrap:break-word}
.tools{position:sticky;top:0;z-index:1;background:var(--bg);padding-top:.4rem;padding-bottom:.4rem;
border-bottom:1px solid var(--line)}
#filter{font:inherit;width:100%;max-width:24rem;padding:.3rem .5rem;border:1px solid var(--line);border-radius:6px;
background:var(--card);color:var(--fg)}
#shown{color:var(--muted)}
.badge{display:inline-block;font-size:.78rem;font-weight:600;border-radius:999px;padding:0 .5rem;
border:1px solid currentColor;white-space:nowrap}
.badge.rebuilt{color:var(--added)}.badge.kept{color:var(--muted)}.badge.update{color:var(--bad)}
.badge.conflict{color:var(--conflict)}
details.section{margin:.3rem 0 .6rem}
.rows{content-visibility:auto;contain-intrinsic-size:auto 20rem}
summary{cursor:pointer;padding:.25rem 0}
summary .name{font-weight:600}
.counts,.planned{color:var(--muted)}
.row{background:var(--card);border:1px solid var(--line);border-left:4px solid var(--replaced);border-radius:6px;
padding:.35rem .6rem;margin:.3rem 0}
.row[data-action=added]{border-left-color:var(--added)}
.row.conflict{border-left-color:var(--conflict)}
.key{font-family:ui-monospace,Menlo,Consolas,monospace;font-weight:600}
.action{font-weight:600;color:var(--replaced)}
.row[data-action=added] .action{color:var(--added)}
.over{color:var(--muted)}
.fields{list-style:none;margin:.25rem 0 0;padding:0 0 0 .8rem}
.fields li{margin:.1rem 0}
.field{font-family:ui-monospace,Menlo,Consolas,monospace}
.field::after{content:":"}
del{background:var(--old-bg);color:var(--old-fg);border-radius:3px;padding:0 .2rem}
ins{background:var(--new-bg);color:var(--new-fg);text-decoration:none;border-radius:3px;padding:0 .2rem}
.arrow,.origin{color:var(--muted)}
.more{font:inherit;margin:.3rem 0;padding:.2rem .7rem}
[hidden]{display:none!important}
)css";

// The filter, and the rows of a plan too large for the markup, shown a batch at a time when their
// section is opened. Every text goes in through textContent and setAttribute, never as markup.
const char kScript[] = R"js(
(function () {
  "use strict";
  const batch = 2000;  // rows shown at a time, in a plan whose rows are data
  const filter = document.getElementById("filter");
  const shown = document.getElementById("shown");
  function element(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function visible(row, query) {
    return query === "" || row.getAttribute("data-mod").toLowerCase().includes(query);
  }
  function apply() {
    const query = filter.value.toLowerCase();
    const rows = document.querySelectorAll("[data-action]");
    let count = 0;
    for (const row of rows) {
      row.hidden = !visible(row, query);
      if (!row.hidden) count++;
    }
    shown.textContent = query === "" ? "" : count + " of " + rows.length + " rows shown";
  }
  function rowElement(table, section, r) {
    const [key, keyShown, action, mod, modShown, overrides, fields] = r;
    const row = element("div", overrides.length ? "row conflict" : "row");
    row.setAttribute("data-table", table);
    row.setAttribute("data-section", section);
    row.setAttribute("data-key", key);
    row.setAttribute("data-action", action);
    row.setAttribute("data-mod", mod);
    const head = element("div", "head");
    head.append(element("span", "key", keyShown), " ", element("span", "action", action), " by ",
                element("span", "mod", modShown));
    if (overrides.length) {
      head.append(" ", element("span", "over", "over " + overrides.join(", ")), " ",
                  element("span", "badge conflict", "conflict"));
    }
    row.append(head);
    if (fields.length) {
      const list = element("ul", "fields");
      for (const [name, before, after, origin, changed] of fields) {
        const item = element("li", changed ? "changed" : "merged");
        if (changed) {
          item.append(element("span", "field", name), " ", element("del", "", before), " ",
                      element("span", "arrow", "\u2192"), " ", element("ins", "", after));
          if (origin) item.append(" ", element("span", "origin", "from " + origin));
        } else {
          item.append(element("span", "field", name), " ", element("span", "origin", "merged from " + origin));
        }
        list.append(item);
      }
      row.append(list);
    }
    return row;
  }
  function showMore(details, data, box) {
    const query = filter.value.toLowerCase();
    const from = box.querySelectorAll("[data-action]").length;
    const to = Math.min(data.r.length, from + batch);
    const rows = document.createDocumentFragment();
    for (let i = from; i < to; i++) {
      const row = rowElement(data.t, data.s, data.r[i]);
      row.hidden = !visible(row, query);
      rows.append(row);
    }
    const more = box.querySelector(".more");
    if (more) more.remove();
    box.append(rows);
    if (to < data.r.length) {
      const button = element("button", "more", "Show " + Math.min(batch, data.r.length - to) + " more of " +
                             (data.r.length - to) + " rows");
      button.type = "button";
      button.addEventListener("click", function () { showMore(details, data, box); });
      box.append(button);
    }
    apply();
  }
  for (const details of document.querySelectorAll("details[data-rows]")) {
    details.addEventListener("toggle", function () {
      if (!details.open || details.hasAttribute("data-shown")) return;
      details.setAttribute("data-shown", "");
      const data = JSON.parse(document.getElementById("rows-" + details.getAttribute("data-rows")).textContent);
      showMore(details, data, details.querySelector(".rows"));
    });
  }
  filter.addEventListener("input", apply);
  apply();
})();
)js";

}  // namespace

}  // namespace veshdlc::cli
