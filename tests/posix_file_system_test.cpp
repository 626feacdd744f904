// The real file operations where their safety is the point.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system.h"
#include "support/temp_dir.h"

namespace {

TEST(PosixFileSystem, ReplaceFileNeverWritesThroughWhatIsInTheTemporaryName) {
    TempDir dir;
    CFileSystem& fs = PosixFileSystem();
    const std::string path = dir.File("k.prom");
    const std::string victim = dir.Write("victim", "untouched");
    struct Case {
        const char* name;
        void (*prepare)(const std::string& temporary, const std::string& victim);
    } cases[] = {
        {"nothing there", [](const std::string&, const std::string&) {}},
        {"left over from a crash", [](const std::string& temporary,
                                      const std::string&) { std::ofstream(temporary) << "half"; }},
        {"a symbolic link planted there",
         [](const std::string& temporary, const std::string& target) {
             ASSERT_EQ(symlink(target.c_str(), temporary.c_str()), 0);
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(path + ".tmp", victim);
        const std::string text = "metric " + std::to_string(++n) + "\n";
        EXPECT_EQ(fs.ReplaceFile(path, text.data(), text.size()), 0);
        EXPECT_EQ(dir.Read("k.prom"), text);
        EXPECT_EQ(dir.Read("victim"), "untouched");
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path + ".tmp")));
    }
    // A directory that is not there: its errno.
    EXPECT_EQ(fs.ReplaceFile(dir.File("missing/k.prom"), "x", 1), ENOENT);
}

}  // namespace
