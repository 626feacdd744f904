// The collector writes attribute octets as they came; a database column of
// text takes only UTF-8.
#pragma once

#include <string>
#include <string_view>

// True when `text` is valid UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// `text` with each octet that is not part of a valid UTF-8 sequence replaced
// by U+FFFD.
std::string RepairUtf8(std::string_view text);
