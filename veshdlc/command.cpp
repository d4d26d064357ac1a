/*
 * Gives the veshdlc commands their shared ground: the catalogue and table scan they read, the form
 * of their messages and the way they write a result. catalogue() and scan() do their reading at
 * the first call and keep what they got, so their notes and warnings appear once. A problem gets
 * its one-line form from diagnostic_line; in_authors_words can reword it first, with
 * encoding_problem judging a mod file's bytes. Both forms of fail write their message and then
 * throw command_stopped, which run in cli.cpp turns into the exit status.
 */
#include "command.hpp"

#include <algorithm>
#include <cctype>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "base/file_io.hpp"
#include "base/paths.hpp"
#include "base/platform.hpp"
#include "base/utf8.hpp"
#include "format/game_files.hpp"
#include "parts/mod_files.hpp"
#include "parts/table_scan.hpp"
#include "run/console_dialogue.hpp"
#include "value_words.hpp"

namespace veshdlc::cli {

namespace {

// A path as it is typed after an option: in double quotes when a shell would split it or read
// something in it.
std::string typed_text(const std::string& path) {
  // A space is not among these, so "my tables" comes back in quotes while "data/tables" stays
  // bare.
  constexpr std::string_view kPlain = "-_.,+=@:/\\";
  const bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [&](char c) {
    // std::isalnum is undefined for a negative char, hence the cast. Bytes from 0x80 up belong to
    // non-ASCII characters in UTF-8 and need no quotes.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) || kPlain.find(c) != std::string_view::npos;
  });
  return plain ? path : "\"" + path + "\"";
}

}  // namespace

command_env::command_env(std::filesystem::path folder, std::optional<std::filesystem::path> catalogue,
                         std::ostream& out, std::ostream& err)
    : folder_(std::move(folder)), out_(out), err_(err) {
  // The parameter folder has been moved from by now, so the default path has to be built from the
  // member.
  catalogue_path_ = catalogue ? *catalogue : folder_ / path_from_utf8(kSchemaFileName);
}

const schema_catalogue& command_env::catalogue() {
  if (!catalogue_) {
    std::error_code ec;
    // Checked before loading, so that a mistyped --folder is reported as such and not as a missing
    // catalogue. With ec, a path that cannot be examined counts as no folder instead of throwing.
    if (!std::filesystem::is_directory(folder_, ec)) fail(utf8_from_path(folder_), "no such folder");
    catalogue_ = load_catalogue_file(catalogue_path_);
    if (catalogue_->stop) {
      // A copy, so that the message can name the catalogue by its full path while the kept result
      // stays as loaded.
      problem p = *catalogue_->stop;
      p.file = utf8_from_path(catalogue_path_);
      fail(p);
    }
    if (catalogue_->missing) {
      note(utf8_from_path(catalogue_path_), "no schema catalogue here: no section has a schema");
    }
  }
  return catalogue_->catalogue;
}

const table_file_scan& command_env::scan() {
  if (!scan_) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder_, ec)) fail(utf8_from_path(folder_), "no such folder");
    scan_ = scan_table_files(folder_);
    // In the run's own words, which name the file.
    for (const problem& p : scan_->warnings) err_ << "warning: " << installer_words(p).lines.front() << '\n';
    // Comes after the warnings because fail does not return: they would be lost the other way
    // round.
    if (scan_->stop) fail(*scan_->stop);
  }
  return *scan_;
}

void command_env::warn_if_tables_below() const {
  const game_table_places places = find_game_tables(folder_);
  if (places.here || places.below.empty()) return;
  // Every path as it is typed in the current folder: the folder given, and each one below it.
  const std::filesystem::path given = folder_.lexically_normal();
  // "./" normalises to "." as well, so both spellings give "here" and a path without a leading
  // folder.
  const bool current = given == ".";
  // The paths in below are relative to the folder given: with --folder game, a find of data/tbl is
  // shown as game/data/tbl.
  const std::filesystem::path first = current ? places.below.front() : folder_ / places.below.front();
  const std::string separator(1, static_cast<char>(std::filesystem::path::preferred_separator));
  std::string text = "warning: none of the eight tables is ";
  if (current) {
    text += "here";
  } else {
    text += "in " + display_path(folder_);
  }
  text += "; they are in " + display_path(first) + separator;
  // below is not empty past the return above, so the subtraction cannot wrap. Three folders give
  // "(and 2 other folders)".
  if (const std::size_t others = places.below.size() - 1; others > 0) {
    text += " (and " + std::to_string(others) + (others == 1 ? " other folder)" : " other folders)");
  }
  text += ": use --folder " + typed_text(display_path(first));
  err_ << text << '\n';
}

void command_env::prepare_for_run() {
  // As a run reckons it: four times the largest table, three times the mod files' text.
  std::uintmax_t largest = 0;
  std::uintmax_t expected = 0;
  std::error_code ec;
  for (const scanned_table& t : scan().tables) {
    const std::uintmax_t size = std::filesystem::file_size(folder_ / t.path, ec);
    // On failure file_size returns the largest uintmax_t, which would swamp the estimate, so a
    // file whose size cannot be read is left out.
    if (!ec) largest = std::max(largest, size);
  }
  for (const std::string& name : list_mod_files(folder_)) {
    const std::uintmax_t size = std::filesystem::file_size(folder_ / path_from_utf8(name), ec);
    if (!ec) expected += 3 * size;
  }
  // With a largest table of 50 MB and 5 MB of mod files this comes to 4 * 50 + 3 * 5 = 215 MB.
  expected += 4 * largest;
  // Capped before the cast, since size_t may be narrower than uintmax_t and would otherwise cut
  // off the high bits.
  prepare_heap(static_cast<std::size_t>(std::min<std::uintmax_t>(expected, SIZE_MAX)));
}

void command_env::fail(std::string_view file, std::string_view what, std::optional<std::size_t> line) const {
  err_ << (file.empty() ? std::string("veshdlc") : with_native_separators(std::string(file)));
  if (line) err_ << ':' << *line;
  err_ << ": error: " << what << '\n';
  throw command_stopped{kFound};
}

void command_env::fail(const problem& p) const {
  err_ << diagnostic_line(p, severity::error) << '\n';
  throw command_stopped{kFound};
}

field_value name_list(const std::vector<std::string>& names) {
  value_list list;
  for (const std::string& n : names) list.emplace_back(n);
  return list;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

std::string diagnostic_line(const problem& p, severity level) {
  std::string text = p.file.empty() ? std::string("veshdlc") : with_native_separators(p.file);
  if (p.line) {
    text += ':';
    text += std::to_string(*p.line);
  }
  text += level == severity::error ? ": error: " : level == severity::warning ? ": warning: " : ": note: ";
  // A mod file's rows are counted from 1, as an author counts them in the file; a table's as the
  // run's messages count them, from 0, with the run's quoted names.
  const bool in_mod_file = p.line || name_has_suffix(p.file, kModFileSuffix);
  // Row index 4 reads "section S, row 5" for a mod file and "section "S", row 4" for a table.
  auto named = [&](const std::string& name) { return in_mod_file ? name : "\"" + name + "\""; };
  std::string place;
  if (!p.section.empty()) place = "section " + named(p.section);
  // A row is named only together with its section; without one it is dropped from the message.
  if (p.row && !place.empty()) place += ", row " + std::to_string(*p.row + (in_mod_file ? 1 : 0));
  if (!p.field.empty()) place += (place.empty() ? "" : ", ") + std::string("field ") + named(p.field);
  if (!place.empty()) text += place + ": ";
  text += p.detail;
  if (!p.fits.empty()) text += "; " + p.fits;
  return text;
}

std::optional<problem> encoding_problem(const std::string& file, std::string_view bytes) {
  const encoding_finding found = classify_encoding(bytes);
  // The kind is left at its default on purpose to be noticed: checker::syntax_error takes a kind
  // of syntax to mean that no encoding problem was found, and would then replace the detail set
  // here.
  problem p;
  p.file = file;
  p.line = 1;
  p.fits = "save it as UTF-8";
  switch (found.kind) {
    case encoding_kind::utf8:
      return std::nullopt;
    case encoding_kind::utf8_with_bom:
      p.detail = "this file begins with a byte-order mark (UTF-8 with BOM), which a run does not read";
      p.fits = "save it as UTF-8 without BOM";
      break;
    case encoding_kind::utf16_le:
    case encoding_kind::utf16_be:
      p.detail = "this file is UTF-16";
      break;
    case encoding_kind::utf32_le:
    case encoding_kind::utf32_be:
      p.detail = "this file is UTF-32";
      break;
    case encoding_kind::not_utf8: {
      p.line = found.line;
      p.detail = fmt::format("byte 0x{:02X} at column {} is not UTF-8", found.byte, found.column);
      if (found.windows_1252) {
        std::string shown;
        // The byte is converted to its Windows-1252 character and written as UTF-8, so the author
        // sees the letter meant: 0xE9 shows as "é".
        append_utf8(shown, windows_1252_code_point(found.byte));
        p.detail += "; the file looks like Windows-1252 (\"" + shown + "\")";
      } else {
        p.fits = "retype that character and save the file as UTF-8";
      }
      break;
    }
  }
  return p;
}

problem command_env::in_authors_words(const problem& stop) const {
  if (stop.refused && stop.refused_code != 0) {
    // A value the table cannot store: what is wrong with it and what its field takes, not the
    // layout's value number and code.
    const std::optional<value_words> words =
        refused_value_words(stop.refused_code, stop.field, *stop.refused);
    if (!words) return stop;
    // Copied so that file, section, row and field stay; only the wording changes.
    problem p = stop;
    p.detail = words->what;
    p.fits = words->takes;
    return p;
  }
  if (stop.kind != problem_kind::syntax) return stop;
  // Only a regular file is read again: a pipe may block.
  const std::filesystem::path path = folder_ / path_from_utf8(stop.file);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return stop;
  std::string bytes;
  try {
    read_file_into(path, bytes);
  } catch (const io_error&) {
    // The file may have gone or become unreadable since the run read it; the run's own message
    // then stands.
    return stop;
  }
  std::optional<problem> p = encoding_problem(stop.file, bytes);
  // No finding means the bytes are plain UTF-8, so the fault lies in the JSON and the run's
  // message fits.
  return p ? *p : stop;
}

void command_env::note(std::string_view file, std::string_view what) const {
  err_ << with_native_separators(std::string(file)) << ": note: " << what << '\n';
}

void command_env::warn(std::string_view file, std::string_view what) const {
  err_ << with_native_separators(std::string(file)) << ": warning: " << what << '\n';
}

std::string command_env::shown(const std::filesystem::path& path) const {
  return display_path(path);
}

bool command_env::lies_in_folder(const std::filesystem::path& path, bool below_too) const {
  std::error_code ec;
  // The parent is resolved, not the path itself, so the file need not exist yet, and a symbolic
  // link counts by where it lies, not by its target.
  const std::filesystem::path parent =
      std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec).parent_path(), ec);
  if (ec) return false;
  const std::filesystem::path game =
      std::filesystem::weakly_canonical(std::filesystem::absolute(folder_, ec), ec);
  if (ec) return false;
  if (!below_too) return parent == game;
  // Compares whole path components: /g/tbl contains /g/tbl/sub but not /g/tbl2. All of game must
  // be matched, and both ends are passed because parent may be the shorter one.
  const auto [g, p] = std::mismatch(game.begin(), game.end(), parent.begin(), parent.end());
  return g == game.end();
}

void command_env::write_result(const std::filesystem::path& path, std::string_view bytes, bool force) const {
  std::error_code ec;
  // Tested first and regardless of force, so --force never applies to a folder.
  if (std::filesystem::is_directory(path, ec)) fail(utf8_from_path(path), "is a folder, not a file");
  // Only an existing file needs force; a new name inside the game folder is written without it.
  if (!force && std::filesystem::exists(path, ec) && lies_in_folder(path, true)) {
    fail(utf8_from_path(path), "is a file of the game folder; give --force to replace it");
  }
  try {
    replace_file(path, bytes);
  } catch (const io_error& e) {
    fail(utf8_from_path(path), e.what());
  }
}

}  // namespace veshdlc::cli
