#include "net/winsock_errors.h"

#include <cstdio>
#include <cstring>

#include "platform/sockets.h"

namespace {

// Long enough for the prefix with any 16-bit code and the longest text.
char gBuffer[128];

}  // namespace

const char* WinSockErrorText(int16_t code) {
    if (const char* text = WinSockCodeText(code)) {
        std::snprintf(gBuffer, sizeof gBuffer, "Error: Winsock error %d: %s", code, text);
        return gBuffer;
    }
    std::strcpy(gBuffer, "Not a WinSock error");
    return gBuffer;
}
