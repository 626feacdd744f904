// A scratch directory under /tmp for one test: it is removed with everything
// in it (also files the code under test made there) when it goes out of scope.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/korvalis-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes `content` byte for byte to `name` in the directory; returns its path.
    std::string Write(const std::string& name, const std::string& content) {
        std::string file = File(name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        return file;
    }
    // A path in the directory that is never created.
    std::string Missing(const std::string& name) const { return File(name); }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The whole content of `name` in the directory; "" when it cannot be read.
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    std::string path_;
};
