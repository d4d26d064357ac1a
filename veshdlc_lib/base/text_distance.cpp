/*
 * Scores candidate names against a word with an edit-distance table filled row by row, and keeps
 * the lowest score that passes a cut-off scaled to the shorter name's length.
 */
#include "base/text_distance.hpp"

#include <algorithm>

namespace veshdlc {

namespace {

char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // Three rows of the table of distances between prefixes: a's prefix of i - 2, i - 1 and i bytes
  // against each prefix of b.
  std::vector<std::size_t> before(b.size() + 1);
  std::vector<std::size_t> previous(b.size() + 1);
  std::vector<std::size_t> current(b.size() + 1);
  // Reaching j bytes of b from an empty prefix takes j insertions; when a is empty, this row
  // already holds the answer.
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const bool same = folded(a[i - 1]) == folded(b[j - 1]);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
      // For "ab" and "ba" this gives before[0] + 1 = 1, where two substitutions would cost 2.
      if (i > 1 && j > 1 && folded(a[i - 1]) == folded(b[j - 2]) && folded(a[i - 2]) == folded(b[j - 1])) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // After both swaps previous holds the row just filled, before the one above it, and current
    // the oldest, free to overwrite.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::optional<std::string> nearest_name(std::string_view word, const std::vector<std::string>& candidates) {
  std::optional<std::string> nearest;
  std::size_t nearest_distance = 0;
  for (const std::string& candidate : candidates) {
    if (candidate == word) continue;
    const std::size_t shorter = std::min(word.size(), candidate.size());
    const std::size_t distance = edit_distance(word, candidate);
    // With 8 bytes in the shorter name, 2 edits pass; with 2 bytes, even 1 is refused, since 2 * 1
    // >= 2.
    if (distance > std::max<std::size_t>(1, shorter / 4) || 2 * distance >= shorter) continue;
    if (!nearest || distance < nearest_distance) {
      nearest = candidate;
      nearest_distance = distance;
    }
  }
  return nearest;
}

}  // namespace veshdlc
