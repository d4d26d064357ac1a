// The name a mistyped one most likely stands for, as veshdlc's messages offer it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veshdlc::cli {

// "; did you mean "NAME"?", to end a message with; empty without a name.
std::string did_you_mean(const std::optional<std::string>& name);
// The same for the candidate nearest to word, as nearest_name finds it.
std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates);

// The table nearest to name among tables (file names such as "t_item.tbl"): for a name without
// ".tbl" at its end, that name with ".tbl" added is tried first, so that "t_item" finds "t_item.tbl".
std::optional<std::string> nearest_table(std::string_view name, const std::vector<std::string>& tables);

}  // namespace veshdlc::cli
