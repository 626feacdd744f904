// Whole-file reads and writes for tests that prepare configuration
// directories and read day files back.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

// The file's octets; empty when it cannot be read.
inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
