/*
 * Gives parsers that take a path real files to read, all kept in one scratch directory that the
 * first FuzzScratchDir call creates. Failing to create it, or to open a file, aborts the process.
 */
#include "fuzz/fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

struct ScratchDir {
    std::string path;
    ScratchDir() {
        // Every input is a file write and read: on a disk file system the
        // kernel's part would dominate, so memory-backed /dev/shm comes first.
        std::error_code ec;
        std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/korvalis-fuzz-XXXXXX";
        // mkdtemp replaces the trailing X characters in place, so pattern then holds the real
        // name.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        path = pattern;
    }
    // Runs on a normal exit only; abort skips it and leaves the directory behind. The error_code
    // overload keeps remove_all from throwing a filesystem error out of a destructor.
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

const std::string& FuzzScratchDir() {
    static ScratchDir dir;
    return dir.path;
}

std::string WriteFuzzInput(const char* name, const uint8_t* data, size_t size) {
    std::string path = FuzzScratchDir() + "/" + name;
    // Opening with "wb" truncates, so a short input keeps no tail of a longer one written earlier
    // under the same name.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

std::string ReadRepositoryFile(const char* relativePath) {
    std::ifstream in(std::string(KORVALIS_FUZZ_SOURCE_DIR) + "/" + relativePath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", relativePath);
        std::abort();
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
