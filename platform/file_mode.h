// Permission queries on configuration files.
#pragma once

#include <string>

// True when the file at `path` exists and its mode lets its group or others
// read it; false otherwise (also when it cannot be examined).
bool ReadableByOthers(const std::string& path);
