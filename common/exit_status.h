// The process exit statuses. A service manager tells them apart: it restarts
// after a start-up failure but not after a disk-full close, which would only
// fail again.
#pragma once

enum ExitStatus : int {
    kExitClosed = 0,         // File > Exit, SIGTERM, SIGINT; also --help, --version
    kExitStartupFailed = 1,  // a start-up message ended the program
    kExitUsageError = 2,     // the command line could not be used
    kExitDiskFull = 3,       // the housekeeping timer found the disk full
};
