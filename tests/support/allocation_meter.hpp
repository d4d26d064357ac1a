// Counts the bytes that operator new hands out in the test executable, so that a test can bound
// what an operation holds at its peak: a size taken from a damaged file must never turn into a
// huge allocation.
#pragma once

#include <cstddef>

namespace veshdlc::testing {

// Bytes allocated through operator new and not yet released.
std::size_t allocated_bytes();

// The most bytes allocated at one time since the last restart_allocation_peak().
std::size_t allocation_peak();

// Starts a new measurement: the peak falls back to what is allocated now.
void restart_allocation_peak();

}  // namespace veshdlc::testing
