#include "layout.hpp"

// Not written yet.
