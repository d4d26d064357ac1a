#include "base/text_distance.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veshdlc {
namespace {

TEST(text_distance_test, counts_the_fewest_edits) {
  struct distance_case {
    std::string a;
    std::string b;
    std::size_t distance;
  };
  const distance_case cases[] = {
      {"", "", 0},
      {"", "abc", 3},        // insertions only
      {"check", "chek", 1},  // a deletion
      {"json", "jsno", 1},   // a swap of adjacent bytes is one edit
      {"ab", "ba", 1},
      {"ca", "abc", 3},             // no byte is edited twice: the swapped pair cannot take an insertion
      {"kitten", "sitting", 3},     // substitutions and an insertion
      {"Goods", "gOODS", 0},        // case is not counted
      {"\xc3\xa9", "\xc3\x89", 1},  // only ASCII letters are folded: é and É differ in a byte
      {"status", "tables", 4},
  };
  for (const distance_case& c : cases) {
    EXPECT_EQ(edit_distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
    EXPECT_EQ(edit_distance(c.b, c.a), c.distance) << c.b << " / " << c.a;
  }
}

TEST(text_distance_test, offers_a_name_only_when_it_is_near) {
  const std::vector<std::string> commands = {"tables", "dump",   "schema",          "check",
                                             "plan",   "status", "refresh-backups", "infer"};
  struct nearest_case {
    std::string word;
    std::vector<std::string> candidates;
    const char* nearest;  // nullptr: none
  };
  const nearest_case cases[] = {
      {"chek", commands, "check"},
      {"stauts", commands, "status"},
      {"refresh-backup", commands, "refresh-backups"},
      {"DUMP", commands, "dump"},         // a name typed in another case is offered
      {"dump", commands, nullptr},        // the word itself is not
      {"frobnicate", commands, nullptr},  // nothing near
      {"stat", commands, nullptr},        // two edits for a word of four bytes is too many
      {"--jsno", {"--help", "--json"}, "--json"},
      {"t_itme.tbl", {"t_dlc.tbl", "t_item.tbl"}, "t_item.tbl"},
      {"t_map.tbl", {"t_dlc.tbl", "t_item.tbl"}, nullptr},  // a shared end does not make names near
      {"-x", {"-o", "-h"}, nullptr},                        // a word of two bytes takes no edit
      {"Itemdata", {"ItemDat", "ItemData"}, "ItemData"},    // the nearest, not the first near one
      {"bat", {"cat", "hat"}, "cat"},                       // the first of the nearest on a tie
      {"x", {}, nullptr},
  };
  for (const nearest_case& c : cases) {
    const std::optional<std::string> nearest = nearest_name(c.word, c.candidates);
    if (c.nearest == nullptr) {
      EXPECT_FALSE(nearest) << c.word << " gave " << nearest.value_or("");
    } else {
      EXPECT_EQ(nearest.value_or("(none)"), c.nearest) << c.word;
    }
  }
}

}  // namespace
}  // namespace veshdlc
