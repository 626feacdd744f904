// Texts for Windows Sockets error codes, as the endpoint's trace lines show them.
#pragma once

#include <cstdint>

// "Error: Winsock error <code>: <text>" for a known code, else "Not a WinSock
// error". The buffer is shared and overwritten by the next call: use or copy
// the text at once.
const char* WinSockErrorText(int16_t code);
