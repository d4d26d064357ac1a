#include "table_format.hpp"

// Not written yet.
