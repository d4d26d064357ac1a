// A mod file an editor saved in another encoding than UTF-8: veshdlc names the encoding and what
// to do, once, at its line; the run stops at the same file with its own words.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "format/json_reader.hpp"
#include "support/test_support.hpp"
#include "veshdlc/cli_support.hpp"

namespace veshdlc::testing {
namespace {

namespace fs = std::filesystem;

// A mod file in Windows-1252 ("Café" with byte E9 on line 3, at column 29), with LF line ends.
const std::string kLatinText =
    "{\n"
    "  \"ItemData\": [\n"
    "    {\"id\": 100, \"name\": \"Caf\xE9\", \"category\": 2, \"price\": 180, \"effects\": []}\n"
    "  ]\n"
    "}\n";

// Builds a new string one character at a time, so the text passed in must have bare LF line ends:
// a CR already there would stay and give CR CR LF.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Latin-1 text (each byte its code point) in UTF-16 or UTF-32, after the byte-order mark.
std::string widened(const std::string& text, std::size_t width, bool big_endian) {
  // The byte-order mark is not written here; each case puts its own in front of the result.
  std::string out;
  for (const char c : text) {
    std::string unit(width, '\0');
    // The unit starts as all zero bytes and only its lowest byte is set, which stands last in
    // big-endian order and first in little-endian. At width 2, byte E9 becomes 00 E9 or E9 00.
    unit[big_endian ? width - 1 : 0] = c;
    out += unit;
  }
  return out;
}

// std::getline drops the LF and gives no empty line after a final one, so "a\n" is one line and
// empty text is none. A CR would stay at the end of its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each case writes its bytes as mod.veshdlc.json into a fresh copy of the example game, then asks
// check, check --json, plan, status and finally the installer's run about that same folder. The
// first four must agree on the problem; the run is held to its own wording.
TEST(VeshdlcEncoding, NamesTheEncodingOnceAtItsLineInEveryCommandThatMeetsIt) {
  struct encoding_case {
    const char* what;
    std::string bytes;
    std::string check;      // check's line
    std::string plan;       // what plan and status say of the stop
    std::string installer;  // in the installer's words, unchanged
  };
  const std::string utf16 = "mod.veshdlc.json:1: error: this file is UTF-16; save it as UTF-8";
  const std::string latin =
      "mod.veshdlc.json:3: error: byte 0xE9 at column 29 is not UTF-8; the file looks like Windows-1252 "
      "(\"\xC3\xA9\"); save it as UTF-8";
  std::string stray = kLatinText;  // UTF-8, with a byte of no encoding after "Crème "
  // Columns count characters, not bytes: the two bytes C3 A8 are one character, so 81 stands at
  // column 32 and not 33. Windows-1252 assigns nothing to 81, so there is no encoding to suggest.
  stray.replace(stray.find("Caf\xE9"), 4, "Cr\xC3\xA8me \x81");
  const std::string stray_line =
      "mod.veshdlc.json:3: error: byte 0x81 at column 32 is not UTF-8; retype that character and save the "
      "file as UTF-8";
  const std::string bom_line =
      "mod.veshdlc.json:1: error: this file begins with a byte-order mark (UTF-8 with BOM), which a run "
      "does not read; save it as UTF-8 without BOM";
  std::string utf8 = kLatinText;
  utf8.replace(utf8.find("Caf\xE9"), 4, "Caf\xC3\xA9");
  // The UTF-32 LE mark begins with the two bytes of the UTF-16 LE mark, so that case fails if the
  // shorter mark is taken first. Its literal needs the explicit length 4, or the string would end
  // at the first zero byte. With CR LF the character number stays 46, as each line end counts
  // once.
  const std::vector<encoding_case> cases = {
      {"UTF-16 LE", "\xFF\xFE" + widened(kLatinText, 2, false), utf16, utf16,
       "Invalid UTF-8 byte at line 1 column 1 (character 0)"},
      {"UTF-16 BE", "\xFE\xFF" + widened(kLatinText, 2, true), utf16, utf16,
       "Invalid UTF-8 byte at line 1 column 1 (character 0)"},
      {"UTF-32 LE", std::string("\xFF\xFE\0\0", 4) + widened(kLatinText, 4, false),
       "mod.veshdlc.json:1: error: this file is UTF-32; save it as UTF-8",
       "mod.veshdlc.json:1: error: this file is UTF-32; save it as UTF-8",
       "Invalid UTF-8 byte at line 1 column 1 (character 0)"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF" + utf8, bom_line, bom_line,
       "Unexpected UTF-8 BOM at line 1 column 1 (character 0)"},
      {"Windows-1252", kLatinText, latin, latin, "Invalid UTF-8 byte at line 3 column 29 (character 46)"},
      {"Windows-1252, CR LF", with_crlf(kLatinText), latin, latin,
       "Invalid UTF-8 byte at line 3 column 29 (character 46)"},
      {"UTF-8 with a stray byte", stray, stray_line, stray_line,
       "Invalid UTF-8 byte at line 3 column 32 (character 49)"},
      {"not an encoding: a syntax error, said once too", "{\"ItemData\": [1,]}",
       "mod.veshdlc.json:1: error: Expecting value (column 17); the rest of the file was not read",
       "mod.veshdlc.json:1: error: Expecting value",
       "Expecting value at line 1 column 17 (character 16)"},
  };
  for (const encoding_case& c : cases) {
    SCOPED_TRACE(c.what);
    temp_folder folder;
    fs::copy(fs::path(VESHDLC_TEST_DATA_DIR) / ".." / ".." / "examples" / "game", folder.path());
    // The example's own two mods go, so that what the commands say concerns the file under test.
    for (const char* name : {"bakery_plus.veshdlc.json", "tart_rebalance.veshdlc.json"})
      fs::remove(folder / name);
    folder.write("mod.veshdlc.json", c.bytes);
    const std::string dir = folder.path().string();

    const cli_result check = run_cli({"--folder", dir, "check"});
    EXPECT_EQ(check.status, 1);
    // Comparing the whole list, rather than searching for the line, is what makes a repeated or
    // additional message fail.
    EXPECT_EQ(lines_of(check.out), std::vector<std::string>{c.check});

    // --json: the same problem, once, with its line; message and fits make the text's words.
    const cli_result json = run_cli({"--folder", dir, "check", "--json"});
    EXPECT_EQ(json.status, 1);
    const json_parse_result parsed = parse_mod_json(json.out);
    // The assertions here and on the size guard the accesses after them; found and d refer into
    // parsed, which has to stay alive until the last use of d.
    ASSERT_TRUE(parsed.value) << json.out;
    const value_list& found = parsed.value->get<value_list>();
    ASSERT_EQ(found.size(), 1u) << json.out;
    const json_object& d = found[0].get<json_object>();
    const std::string prefix = "mod.veshdlc.json:" + std::to_string(d.find("line")->get<std::int64_t>()) +
                               ": " + d.find("severity")->get<std::string>() + ": ";
    std::string words = d.find("message")->get<std::string>();
    // fits is JSON null when a problem has none, and then message alone has to make up the rest of
    // the line.
    if (!d.find("fits")->is_null()) words += "; " + d.find("fits")->get<std::string>();
    EXPECT_EQ(prefix + words, c.check);

    const cli_result plan = run_cli({"--folder", dir, "plan"});
    EXPECT_EQ(plan.status, 1);
    EXPECT_EQ(plan.err, c.plan + "\n");
    const cli_result status = run_cli({"--folder", dir, "status"});
    EXPECT_EQ(status.status, 1);
    // Only the first line is compared, so status may say more after it, while plan's standard
    // error must be this one line and nothing else.
    EXPECT_EQ(lines_of(status.err).front(), c.plan);

    const run_result run = run_tool(folder.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("Decoding error when trying to read JSON file mod.veshdlc.json!\r\n\n" +
                              c.installer + "\r\n\n"),
              std::string::npos)
        << run.output;
  }
}

}  // namespace
}  // namespace veshdlc::testing
