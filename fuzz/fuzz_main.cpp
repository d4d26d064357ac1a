// libFuzzer's entry for one target; VESHDLC_FUZZ_ENTRY names the function of fuzz_entries.hpp.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_entries.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  veshdlc::fuzz::VESHDLC_FUZZ_ENTRY(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
