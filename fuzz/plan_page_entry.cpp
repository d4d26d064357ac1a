// The plan_page target: any plan, made from the input's bytes, written as veshdlc plan --html writes
// it, must give a page of valid UTF-8 whose markup is the writer's own.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.hpp"
#include "format/json_reader.hpp"
#include "fuzz_entries.hpp"
#include "plan_page.hpp"

namespace veshdlc::fuzz {

namespace {

// The elements the writer makes; an element of any other name came from the data.
constexpr std::string_view kElements[] = {
    "html",    "head",  "meta", "title", "style",   "body",    "header", "h1",  "h2",     "p",     "code",
    "section", "ul",    "li",   "b",     "table",   "thead",   "tr",     "th",  "tbody",  "td",    "div",
    "label",   "input", "span", "main",  "details", "summary", "del",    "ins", "strong", "script"};

void check(bool holds, const std::string& what) {
  if (!holds) throw broken_invariant("plan page: " + what);
}

// The rows and changes of the plan made from an input.
struct made_plan {
  std::size_t rows = 0;
  std::size_t changes = 0;
};

// A row's text holds its key, mod file, overridden file and changed fields and values, separated by
// 0x01 bytes; its kind's bits choose a null or composite key, the action and a merged_from member.
field_value made_row(std::uint8_t kind, std::string_view text, made_plan& plan) {
  std::vector<std::string> parts(1);
  for (const char c : text) {
    if (c == '\x01') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  parts.resize(std::max<std::size_t>(parts.size(), 3));
  field_value key = parts[0];
  if ((kind & 0x08) != 0) key = field_value();
  if ((kind & 0x10) != 0) key = composite_key{{static_cast<std::int64_t>(kind), parts[0]}};
  value_list overrides;
  if (!parts[2].empty()) overrides.emplace_back(parts[2]);
  std::vector<object_member> changes;
  for (std::size_t i = 3; i + 1 < parts.size(); i += 2) {
    if (std::any_of(changes.begin(), changes.end(),
                    [&](const object_member& m) { return m.name == parts[i]; }))
      continue;
    changes.push_back({parts[i], value_list{parts[i + 1], static_cast<std::int64_t>(i)}});
  }
  plan.changes += changes.size();
  ++plan.rows;
  std::vector<object_member> members = {{"key", std::move(key)},
                                        {"action", (kind & 0x20) != 0 ? "added" : "replaced"},
                                        {"mod", parts[1]},
                                        {"overrides", std::move(overrides)},
                                        {"changes", json_object(std::move(changes))}};
  if ((kind & 0x40) != 0)
    members.push_back({"merged_from", json_object({{parts.size() > 3 ? parts[3] : "", parts[2]}})});
  return json_object(std::move(members));
}

// The input's bytes as a plan: pieces separated by zero bytes, each a kind (its first byte) and a
// text.
made_plan write_plan(std::string_view bytes, cli::plan_page& page) {
  made_plan plan;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view piece = bytes.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    const auto kind = static_cast<std::uint8_t>(piece[0]);
    const std::string text(piece.substr(1));
    switch (kind % 4) {
      case 0:
        page.end_table();
        page.table(text, (kind & 0x04) != 0, (kind & 0x08) != 0 ? text : "", (kind & 0x10) != 0);
        break;
      case 1:
        page.section(text, kind, text.size());
        break;
      case 2:
        page.row(made_row(kind, text, plan));
        break;
      default:
        if ((kind & 0x04) != 0) page.set_run_stops();
        if ((kind & 0x08) != 0) page.set_out_of_date_patch({text, text});
    }
  }
  return plan;
}

std::size_t occurrences(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Checks one tag, from its '<' up to and without its '>': a name the writer makes and attributes
// whose values stand in double quotes.
void check_tag(std::string_view tag) {
  std::size_t i = tag[0] == '/' ? 1 : 0;
  std::size_t name_end = i;
  while (name_end < tag.size() && std::isalnum(static_cast<unsigned char>(tag[name_end]))) ++name_end;
  const std::string_view name = tag.substr(i, name_end - i);
  check(std::find(std::begin(kElements), std::end(kElements), name) != std::end(kElements),
        "an element the writer does not make: <" + std::string(tag) + ">");
  for (i = name_end; i < tag.size(); ++i) {
    if (tag[i] == '=') {
      check(i + 1 < tag.size() && tag[i + 1] == '"',
            "an attribute value without quotes in <" + std::string(tag));
      const std::size_t close = tag.find('"', i + 2);
      check(close != std::string_view::npos, "an unclosed attribute value");
      i = close;
    } else {
      check(tag[i] != '"' && tag[i] != '\'' && tag[i] != '<', "a stray quote in <" + std::string(tag) + ">");
    }
  }
}

// Walks the page's markup: every '<' opens a tag the writer makes; the content of a style or
// script element ends at its own closing tag, and that of script data is JSON with no '<'.
void check_markup(std::string_view page) {
  const std::string_view doctype = "<!DOCTYPE html>\n";
  check(page.substr(0, doctype.size()) == doctype, "no doctype");
  std::size_t i = doctype.size();
  while ((i = page.find('<', i)) != std::string_view::npos) {
    const std::size_t end = page.find('>', i);
    check(end != std::string_view::npos, "an unclosed tag");
    const std::string_view tag = page.substr(i + 1, end - i - 1);
    check(!tag.empty(), "an empty tag");
    check_tag(tag);
    i = end + 1;
    const bool data = tag.starts_with("script type=\"application/json\"");
    if (tag.starts_with("script") || tag == "style") {
      const std::string closing = tag == "style" ? "</style>" : "</script>";
      const std::size_t content_end = page.find(closing, i);
      check(content_end != std::string_view::npos, "an unclosed " + closing);
      const std::string_view content = page.substr(i, content_end - i);
      if (data) {
        check(content.find('<') == std::string_view::npos, "a '<' in script data");
        check(parse_mod_json(std::string(content)).value.has_value(), "script data that is not JSON");
      }
      i = content_end;
    }
  }
}

}  // namespace

void plan_page_input(std::string_view bytes) {
  const bool as_data = !bytes.empty() && (bytes[0] & 1) != 0;
  cli::plan_page page(as_data ? 2 : cli::kPageRowsInMarkup);
  const made_plan plan = write_plan(bytes.empty() ? bytes : bytes.substr(1), page);
  const std::string html = page.finish();
  check(is_valid_utf8(html), "not UTF-8");
  check_markup(html);
  const bool rows_in_markup = plan.rows <= (as_data ? 2 : cli::kPageRowsInMarkup);
  check(occurrences(html, "data-action=\"") == (rows_in_markup ? plan.rows : 0), "not one element per row");
  check(occurrences(html, "class=\"changed\"") == (rows_in_markup ? plan.changes : 0),
        "not one .changed element per change");
  check(html == page.finish(), "two pages of one plan differ");
}

}  // namespace veshdlc::fuzz
