/*
 * Forwards file operations to a real file system, recording opens, writes and syncs and failing
 * those a test selects, and installs the four fakes as globals. One descriptor set holds what is
 * still open, for the destructor to close. The other marks side files, whose writes are counted
 * and failed apart.
 */
#include "support/fake_system.h"

time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // With -1, mktime works out itself whether daylight saving applies.
    t.tm_isdst = -1;
    return mktime(&t);
}

FakeFileSystem::~FakeFileSystem() {
    // Bypasses Close, which would erase from open_ during the loop.
    for (int fd : open_) real_.Close(fd);
}

bool FakeFileSystem::FailsOpen(const std::string& path) {
    // An empty failOpenIf would be found in every path, hence the check.
    if (!failOpen && (failOpenIf.empty() || path.find(failOpenIf) == std::string::npos))
        return false;
    errno = error;
    return true;
}

int FakeFileSystem::OpenAppend(const std::string& path) {
    if (FailsOpen(path)) return -1;
    int fd = real_.OpenAppend(path);
    if (fd >= 0) {
        opened.push_back(path);
        open_.insert(fd);
    }
    return fd;
}

int FakeFileSystem::OpenRegularAppend(const std::string& path) {
    if (FailsOpen(path)) return -1;
    int fd = real_.OpenRegularAppend(path);
    if (fd >= 0) {
        regularOpened.push_back(path);
        open_.insert(fd);
        regular_.insert(fd);
    }
    return fd;
}

ssize_t FakeFileSystem::Write(int fd, const void* data, size_t length) {
    if (regular_.count(fd) != 0) {
        ++regularWrites;
        if (failRegularWrite) {
            errno = error;
            return -1;
        }
        return real_.Write(fd, data, length);
    }
    ++writes;
    if (failWrite) {
        errno = error;
        return -1;
    }
    // Of 7 octets 3 are stored; a single octet goes whole, as half would be none.
    if (shortWrite && length > 1) return real_.Write(fd, data, length / 2);
    return real_.Write(fd, data, length);
}

int FakeFileSystem::Sync(int fd) {
    ++syncs;
    synced.push_back(fd);
    if (failSync) {
        errno = error;
        return -1;
    }
    return real_.Sync(fd);
}

int FakeFileSystem::Close(int fd) {
    // Descriptor numbers get reused, so a stale entry would misclassify a later file.
    open_.erase(fd);
    regular_.erase(fd);
    return real_.Close(fd);
}

FakeSystem::FakeSystem() {
    globals_.Set(theClock, &clock);
    globals_.Set(theDiskSpace, &disk);
    globals_.Set(theCommandRunner, &commands);
    globals_.Set(theFileSystem, &files);
}

FakeSystem::~FakeSystem() = default;
