// Helpers shared by the fuzz targets. Everything here lives for the whole
// fuzzing process; nothing is thread-safe (libFuzzer runs one input at a time).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A scratch directory made once per process (in /dev/shm, else /tmp) and
// removed at exit.
const std::string& FuzzScratchDir();

// Writes the input byte for byte to `name` in the scratch directory and
// returns the file's path (the parsers read files, not memory).
std::string WriteFuzzInput(const char* name, const uint8_t* data, size_t size);

// The text of a file of the source tree (the sample configuration that some
// targets load once), given relative to its top.
std::string ReadRepositoryFile(const char* relativePath);
