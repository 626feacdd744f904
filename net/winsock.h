// CWinSock: the sockets session. Started once before any endpoint is opened
// and cleaned up after the last one is gone; cleaning up releases every
// socket still open. On Linux there is nothing to start, but the session
// keeps the results a caller can ask for.
#pragma once

#include <cstdint>

class CWinSock {
  public:
    static constexpr uint16_t kVersion11 = 257;  // 1.1: major in the low octet

    explicit CWinSock(uint16_t requestedVersion = kVersion11);

    int Startup();  // 0, or 2 with the cause in LastResult()
    int Cleanup();  // 0, or 2 (10093 when no session was started)

    uint16_t RequestedVersion() const { return itsVersion; }
    int16_t LastResult() const { return itsLastResult; }

  private:
    uint16_t itsVersion;
    int16_t itsLastResult = 0;
    bool itsStarted = false;
};
