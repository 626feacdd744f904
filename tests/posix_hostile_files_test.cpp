// The real file operations against what another process puts in their way:
// something else than a regular file at a name, and a mapped file cut short.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/mapped_file.h"
#include "platform/system.h"
#include "support/temp_dir.h"

namespace {

// Only a regular file is opened for the records or mapped for the cache:
// a FIFO at the name would take the records into a pipe and then block the
// collector in write(2) for good, a device would get them or block the open.
TEST(PosixFileSystem, OpensForWritingNothingButARegularFile) {
    TempDir dir;
    CFileSystem& fs = PosixFileSystem();
    const std::string path = dir.File("20270101.rad");
    struct Case {
        const char* name;
        int error;  // of OpenAppend
        bool (*make)(const std::string& path);
    } cases[] = {
        {"a FIFO", EINVAL, [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }},
        {"a character device", EINVAL,
         [](const std::string& p) {
             // /dev/null's numbers; a file system mounted nodev still lets it be made.
             return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
         }},
        {"a directory", EISDIR, [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path);
        if (!c.make(path)) {
            ADD_FAILURE() << "cannot make it: " << std::strerror(errno);
            continue;
        }
        // A reader on the FIFO: the open for writing would succeed otherwise.
        int reader = -1;
        if (std::string(c.name) == "a FIFO") reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        errno = 0;
        EXPECT_EQ(fs.OpenAppend(path), -1);
        EXPECT_EQ(errno, c.error);
        CMapOutcome outcome;
        EXPECT_EQ(fs.MapLocked(path, 4096, outcome), nullptr);
        EXPECT_EQ(outcome.kind, CMapOutcome::kNotRegular);
        EXPECT_EQ(OpenRegular(path, O_WRONLY), -1) << "no wait for a reader or a device";
        if (reader >= 0) close(reader);
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0) << "left in place";
        EXPECT_FALSE(S_ISREG(st.st_mode));
    }

    // A regular file is written as ever: the descriptor blocks again.
    std::filesystem::remove_all(path);
    const int fd = fs.OpenAppend(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(fs.Write(fd, "x\n", 2), 2);
    close(fd);
    EXPECT_EQ(dir.Read("20270101.rad"), "x\n");
}

TEST(PosixDiskSpace, MountPointIsTheTopOfTheFileSystemAboveThePath) {
    CDiskSpace& disk = PosixDiskSpace();
    EXPECT_EQ(disk.MountPoint("/"), "/");
    EXPECT_EQ(disk.MountPoint("/proc/self/fdinfo"), "/proc");
    EXPECT_EQ(disk.MountPoint("/proc/../proc"), "/proc") << "the path is resolved first";
    EXPECT_EQ(disk.MountPoint("/no/such/directory"), "");
}

// The statistics file's replace never opens what is at the name, so a FIFO
// there holds nothing up: it is renamed over as a link would be.
TEST(PosixFileSystem, ReplaceFileRenamesOverAFifoAtTheName) {
    TempDir dir;
    const std::string fifo = dir.File("f.prom");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(PosixFileSystem().ReplaceFile(fifo, "y\n", 2), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(fifo)));
    EXPECT_EQ(dir.Read("f.prom"), "y\n");
}

// Another process may cut a mapped file short; a page past the new end then
// goes on as memory of this process instead of killing it with SIGBUS.
TEST(PosixFileSystem, MappingSurvivesTheFileBeingCutShort) {
    TempDir dir;
    const std::string path = dir.File("k.dup");
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    CMapOutcome outcome;
    std::unique_ptr<CMappedFile> file = PosixFileSystem().MapLocked(path, 4 * page, outcome);
    ASSERT_NE(file, nullptr);
    uint8_t* data = file->Data();
    std::memset(data, 'a', 4 * page);
    EXPECT_FALSE(file->Cut());

    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(page)), 0);
    data[3 * page] = 'd';  // past the end
    EXPECT_TRUE(file->Cut());
    EXPECT_EQ(data[3 * page], 'd');
    EXPECT_EQ(data[2 * page], 0) << "what the cut took reads as zeros";
    data[0] = 'z';  // still the file's
    EXPECT_EQ(dir.Read("k.dup"), "z" + std::string(page - 1, 'a'));

    // A second cut further down keeps what was stored above it.
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    data[page / 2] = 'b';
    EXPECT_EQ(data[page / 2], 'b');
    EXPECT_EQ(data[3 * page], 'd');
    file.reset();
    EXPECT_EQ(dir.Read("k.dup"), "");
}

// The guard is for the mappings it made: any other SIGBUS still ends the process.
// Under AddressSanitizer its own handler takes an unhandled bus error and
// aborts; either way the process must not live on.
bool DiedOfBusError(int status) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr bool kSanitized = true;
#else
    constexpr bool kSanitized = false;
#endif
#else
    constexpr bool kSanitized = false;
#endif
    if (kSanitized && WIFEXITED(status)) return WEXITSTATUS(status) != 0;
    return WIFSIGNALED(status) &&
           (WTERMSIG(status) == SIGBUS || (kSanitized && WTERMSIG(status) == SIGABRT));
}

TEST(PosixFileSystemDeathTest, OtherBusErrorsStillKill) {
    TempDir dir;
    const std::string path = dir.File("k.dup");
    CMapOutcome outcome;
    std::unique_ptr<CMappedFile> guarded = PosixFileSystem().MapLocked(path, 4096, outcome);
    ASSERT_NE(guarded, nullptr);
    const std::string other = dir.Write("other", std::string(8192, 'o'));
    EXPECT_EXIT(
        {
            const int fd = open(other.c_str(), O_RDWR);
            auto* p = static_cast<volatile uint8_t*>(
                mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
            if (ftruncate(fd, 0) == 0) p[4096] = 1;
            _exit(0);
        },
        DiedOfBusError, "");
    EXPECT_EXIT(
        {
            raise(SIGBUS);
            _exit(0);
        },
        DiedOfBusError, "");
}

}  // namespace
