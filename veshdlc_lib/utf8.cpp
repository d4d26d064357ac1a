#include "utf8.hpp"

// Not written yet.
