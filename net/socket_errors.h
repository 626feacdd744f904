// The numbered codes and texts that the trace and the manual give socket
// failures: the numbers of Windows Sockets ("Error: Winsock error 10048:
// Address already in use"), which the first platform of the collector
// showed and its users search for. Below the endpoint every failure is an
// errno value; this is where it becomes its number.
#pragma once

#include <cstdint>

constexpr int16_t kCodeAddressFamilyNotSupported = 10047;
constexpr int16_t kCodeAddressNotAvailable = 10049;
// A service name without a port in the services file.
constexpr int16_t kCodeNoService = 11004;

// The number of an errno value; an errno without one is kept as itself,
// below 10000, and reads "Not a WinSock error".
int16_t SocketErrorCode(int err);
// The text of a code ("Address already in use"), or null for a number that
// is none. Codes and texts are one table with the errno mapping, so every
// code a failure can give has its text.
const char* SocketErrorCodeText(int code);
// "Error: Winsock error <code>: <text>" for a known code, else "Not a WinSock
// error". The buffer is shared and overwritten by the next call: use or copy
// the text at once.
const char* SocketErrorText(int16_t code);
