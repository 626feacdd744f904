// The real file operations where their safety is the point.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/system.h"
#include "support/temp_dir.h"

namespace {

ino_t Inode(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(PosixFileSystem, ReplaceFileNeverWritesThroughWhatIsInTheSpareName) {
    TempDir dir;
    CFileSystem& fs = PosixFileSystem();
    const std::string path = dir.File("k.prom");
    const std::string victim = dir.Write("victim", "untouched");
    struct Case {
        const char* name;
        void (*prepare)(const std::string& spare, const std::string& victim);
    } cases[] = {
        {"nothing there", [](const std::string&, const std::string&) {}},
        {"left over from a crash",
         [](const std::string& spare, const std::string&) { std::ofstream(spare) << "half"; }},
        {"a symbolic link planted there",
         [](const std::string& spare, const std::string& target) {
             std::filesystem::remove(spare);
             ASSERT_EQ(symlink(target.c_str(), spare.c_str()), 0);
         }},
        {"a hard link planted there",
         [](const std::string& spare, const std::string& target) {
             std::filesystem::remove(spare);
             ASSERT_EQ(link(target.c_str(), spare.c_str()), 0);
         }},
        {"a FIFO without a reader",
         [](const std::string& spare, const std::string&) {
             std::filesystem::remove(spare);
             ASSERT_EQ(mkfifo(spare.c_str(), 0600), 0);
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
        EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    }
    // A directory that is not there: its errno.
    EXPECT_EQ(fs.ReplaceFile(dir.File("missing/k.prom"), "x", 1), ENOENT);
}

// Two files take turns at the name, so a replace frees none; the spare is
// cut to the new length, so a shorter text leaves nothing of a longer one.
TEST(PosixFileSystem, ReplaceFileSwapsWithItsSpare) {
    TempDir dir;
    CFileSystem& fs = PosixFileSystem();
    const std::string path = dir.File("k.prom");
    ASSERT_EQ(fs.ReplaceFile(path, "a long first text\n", 18), 0);
    const ino_t first = Inode(path);
    ASSERT_EQ(fs.ReplaceFile(path, "second\n", 7), 0);
    const ino_t second = Inode(path);
    EXPECT_NE(second, first);
    EXPECT_EQ(Inode(path + ".tmp"), first);
    ASSERT_EQ(fs.ReplaceFile(path, "3\n", 2), 0);
    EXPECT_EQ(Inode(path), first);
    EXPECT_EQ(dir.Read("k.prom"), "3\n");
    EXPECT_EQ(dir.Read("k.prom.tmp"), "second\n");

    // What is not a regular file at the name is replaced, never swapped in.
    const std::string other = dir.File("d.prom");
    std::filesystem::create_directory(other);
    EXPECT_EQ(fs.ReplaceFile(other, "x", 1), EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(other));
    EXPECT_FALSE(std::filesystem::exists(other + ".tmp"));
}

// The exporter reading the file is another user: whatever the process's
// umask, and whatever mode a spare left by an earlier run had, each file
// that takes the name is 0644.
TEST(PosixFileSystem, ReplacedFilesAreReadableByAllWhateverTheUmask) {
    TempDir dir;
    CFileSystem& fs = PosixFileSystem();
    const std::string path = dir.File("k.prom");
    ASSERT_EQ(close(open((path + ".tmp").c_str(), O_WRONLY | O_CREAT, 0600)), 0);
    ASSERT_EQ(chmod((path + ".tmp").c_str(), 0600), 0);
    const mode_t saved = umask(077);
    for (const char* text : {"first\n", "second\n", "third\n"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(fs.ReplaceFile(path, text, std::strlen(text)), 0);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    }
    umask(saved);
}

}  // namespace
