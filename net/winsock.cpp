/*
 * Remembers whether a session is started, so a second Cleanup in a row closes nothing and returns
 * 2.
 */
#include "net/winsock.h"

#include "platform/sockets.h"

CWinSock::CWinSock(uint16_t requestedVersion) : itsVersion(requestedVersion) {}

int CWinSock::Startup() {
    itsLastResult = 0;
    itsStarted = true;
    return 0;
}

int CWinSock::Cleanup() {
    if (!itsStarted) {
        itsLastResult = WSANOTINITIALISED;
        return 2;
    }
    SockCloseAll();
    itsStarted = false;
    return 0;
}
