// Owned texts with a length bound; an absent text is distinct from an empty one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

using BoundedText = std::optional<std::string>;

// Limits used across the system.
constexpr size_t kNameLimit = 31;      // names and formats
constexpr size_t kPathLimit = 256;     // LogFilePath
constexpr size_t kCommandLimit = 257;  // configured commands

// A copy of at most `limit` characters of `source`; a null source gives an absent text.
BoundedText CopyBounded(const char* source, size_t limit);
BoundedText CopyBounded(std::string_view source, size_t limit);
