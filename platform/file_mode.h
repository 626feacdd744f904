// Permission queries on configuration files.
#pragma once

#include <string>

// Who besides the owner may read or change a file, as its mode says.
struct FileAccess {
    bool othersRead = false;
    bool groupRead = false;
    bool groupOrOthersWrite = false;
    bool ownGroup = false;  // the file's group is the process's effective group
};

// False when the file at `path` cannot be examined.
bool GetFileAccess(const std::string& path, FileAccess& access);
