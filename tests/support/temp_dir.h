// A scratch directory under /tmp for one test: files written through it are
// removed, with the directory, when it goes out of scope.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/korvalis-test-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        for (const std::string& f : files_) std::remove(f.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // Writes `content` byte for byte to `name` in the directory; returns its path.
    std::string Write(const std::string& name, const std::string& content) {
        std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        files_.push_back(file);
        return file;
    }
    // A path in the directory that is never created.
    std::string Missing(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
    std::vector<std::string> files_;
};
