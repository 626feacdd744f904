// CDirectoryWatch: reports, on the event loop, that a file in a watched
// directory or the directory itself may have gone (removed, renamed away,
// replaced by a rename, its file system unmounted). A report says "may":
// whoever holds files there checks them. A directory once watched stays
// watched until it is gone, also after a rename, so files opened in it
// earlier stay covered; watching the directory at a path again after it was
// replaced adds the new one.
//
// The watch and its reports belong to the loop it was made on, which must
// outlive it. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>

class CEventLoop;

class CDirectoryWatch {
  public:
    // Bits of a report.
    static constexpr unsigned kRemoved = 1;  // something in or of a watched directory went
    static constexpr unsigned kLost = 2;     // a watched directory is no longer watched
    static constexpr unsigned kWritten = 4;  // a file was made or written there (growth watch only)
    using Callback = std::function<void(unsigned changes)>;

    virtual ~CDirectoryWatch() = default;
    // Also watches the directory that `path` names now. False when it cannot
    // be watched: it does not exist, is no directory, or a limit was reached.
    virtual bool Arm(const std::string& path) = 0;
};

// An inotify watch whose reports reach `onChange` from a watcher on `loop`.
// Null when inotify cannot be had (the per-user limit of instances, say).
std::unique_ptr<CDirectoryWatch> MakeInotifyWatch(CEventLoop& loop,
                                                  CDirectoryWatch::Callback onChange);
// The same, also reporting kWritten when a file in a watched directory is
// created or written: for a reader that follows files as they grow.
std::unique_ptr<CDirectoryWatch> MakeInotifyGrowthWatch(CEventLoop& loop,
                                                        CDirectoryWatch::Callback onChange);
