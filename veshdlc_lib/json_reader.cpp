#include "json_reader.hpp"

// Not written yet.
