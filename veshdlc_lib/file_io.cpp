#include "file_io.hpp"

// Not written yet.
