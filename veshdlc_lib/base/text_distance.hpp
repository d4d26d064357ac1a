// How near one name is to another, for telling a user which known name a mistyped one stands for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veshdlc {

// The fewest edits that turn a into b, each the insertion, deletion or substitution of one byte or
// the swap of two adjacent bytes, with no byte edited twice (the optimal string alignment form of
// the Damerau-Levenshtein distance). ASCII letters are compared regardless of case.
std::size_t edit_distance(std::string_view a, std::string_view b);

// Of the candidates, the one nearest to word when it is near enough to be a slip of the keyboard:
// at most one edit for every four bytes of the shorter of the two (one at least), and fewer than
// half as many edits as the shorter has bytes. The first of the nearest on a tie; a candidate equal to word
// is never given, one that differs from it only in case is. Nothing when no candidate is that near.
std::optional<std::string> nearest_name(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace veshdlc
