/*
 * Wraps POSIX calls for reading regular files, listing directories, writing to the standard
 * streams and asking about the process. Open checks the file type on the descriptor it has just
 * obtained, not on the path, so the file checked is the file read. Identity and PathIdentity fill
 * the same record, one from the open descriptor and one from the name, so comparing them tells
 * whether the name still leads to the open file.
 */
#include "platform/file_reading.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

void Fill(const struct stat& st, CFileIdentity& out) {
    out.device = static_cast<uint64_t>(st.st_dev);
    out.inode = static_cast<uint64_t>(st.st_ino);
    out.size = static_cast<uint64_t>(st.st_size);
    out.links = static_cast<uint32_t>(st.st_nlink);
    out.modified = static_cast<int64_t>(st.st_mtime);
}

}  // namespace

CReadFile::~CReadFile() {
    Close();
}

CReadFile& CReadFile::operator=(CReadFile&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

int CReadFile::Open(const std::string& path) {
    Close();
    // O_NOFOLLOW makes a link as the last path component fail with ELOOP; links in earlier
    // directories are still followed.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // Saved first because close may change errno.
        int error = errno;
        close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return EINVAL;
    }
    fd_ = fd;
    return 0;
}

void CReadFile::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

ssize_t CReadFile::ReadAt(void* data, size_t length, uint64_t offset) const {
    ssize_t n;
    do {
        // pread leaves the file position alone, so these calls do not disturb a sequence of Read
        // calls.
        n = pread(fd_, data, length, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n;
}

ssize_t CReadFile::Read(void* data, size_t length) const {
    ssize_t n;
    do {
        n = read(fd_, data, length);
    } while (n < 0 && errno == EINTR);
    return n;
}

bool CReadFile::Identity(CFileIdentity& out) const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return false;
    Fill(st, out);
    return true;
}

bool PathIdentity(const std::string& path, CFileIdentity& out) {
    struct stat st;
    // lstat describes a link itself, so a link fails the regular-file test even when its target
    // would pass.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    Fill(st, out);
    return true;
}

bool ListDirectory(const std::string& directory, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return false;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    closedir(dir);
    return true;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last octet is withheld from gethostname and stays zero, so the name is terminated even
    // if cut.
    if (gethostname(name, sizeof name - 1) != 0) return std::string();
    return name;
}

bool StderrIsTerminal() {
    return isatty(STDERR_FILENO) == 1;
}

namespace {

void WriteWhole(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        // Any error but EINTR drops the rest of the text silently.
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

void WriteStderr(const std::string& text) {
    WriteWhole(STDERR_FILENO, text);
}

void WriteStdout(const std::string& text) {
    WriteWhole(STDOUT_FILENO, text);
}

long PeakRssKiB() {
    struct rusage usage;
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    return usage.ru_maxrss;
}
