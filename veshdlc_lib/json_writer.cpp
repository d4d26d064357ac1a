#include "json_writer.hpp"

// Not written yet.
