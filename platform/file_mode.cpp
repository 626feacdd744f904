/*
 * Reduces one stat call to yes-or-no permission answers.
 */
#include "platform/file_mode.h"

#include <sys/stat.h>
#include <unistd.h>

bool GetFileAccess(const std::string& path, FileAccess& access) {
    struct stat st;
    // Follows symbolic links; on failure `access` stays untouched.
    if (stat(path.c_str(), &st) != 0) return false;
    access.othersRead = (st.st_mode & S_IROTH) != 0;
    access.groupRead = (st.st_mode & S_IRGRP) != 0;
    access.groupOrOthersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // Supplementary groups of the process do not count.
    access.ownGroup = st.st_gid == getegid();
    return true;
}
