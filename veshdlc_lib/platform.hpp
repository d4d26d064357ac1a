// What differs between Windows and the other hosts: where the executable lives, how the console
// takes UTF-8, and how file names compare.
#pragma once

#include <filesystem>
#include <string_view>

namespace veshdlc {

// The folder holding the running executable.
std::filesystem::path executable_folder();

// Prepares the console for UTF-8 output (a no-op where the console already takes UTF-8).
void prepare_console();

// True where the file system compares names without regard to letter case.
#ifdef _WIN32
constexpr bool kCaseInsensitiveNames = true;
#else
constexpr bool kCaseInsensitiveNames = false;
#endif

// Whether name ends with suffix as the host's file system compares names.
bool name_has_suffix(std::string_view name, std::string_view suffix);

}  // namespace veshdlc
