/*
 * Words the hint that ends a message about an unknown name; nearest_name decides what counts as
 * near.
 */
#include "suggestion.hpp"

#include <algorithm>

#include "base/platform.hpp"
#include "base/text_distance.hpp"

namespace veshdlc::cli {

namespace {

constexpr std::string_view kTableSuffix = ".tbl";

}  // namespace

std::string did_you_mean(const std::optional<std::string>& name) {
  return name ? "; did you mean \"" + *name + "\"?" : std::string();
}

std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates) {
  return did_you_mean(nearest_name(word, candidates));
}

std::optional<std::string> nearest_table(std::string_view name, const std::vector<std::string>& tables) {
  if (!name_has_suffix(name, kTableSuffix)) {
    std::string with_suffix(name);
    with_suffix += kTableSuffix;
    if (std::find(tables.begin(), tables.end(), with_suffix) != tables.end()) return with_suffix;
    // An exact match has already returned above, so "t_item" never competes with a neighbour. The
    // bare name is compared below only when the suffixed one has nothing near it.
    if (std::optional<std::string> nearest = nearest_name(with_suffix, tables)) return nearest;
  }
  return nearest_name(name, tables);
}

}  // namespace veshdlc::cli
