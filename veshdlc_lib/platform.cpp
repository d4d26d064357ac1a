#include "platform.hpp"

// Not written yet.
