// Thin BSD-socket calls for net/, in the place of Windows Sockets.
//
// Every call that fails records its cause as a Windows Sockets error code
// (errno EAGAIN becomes 10035, EADDRINUSE 10048, ...), read back with
// WSAGetLastError() until the next failing call, so the endpoint's error
// texts describe Linux failures. An errno with no Windows Sockets
// counterpart is recorded as itself: below 10000, it reads "Not a WinSock
// error". Single-threaded, like the rest of the program.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>

// Windows Sockets codes the endpoint tests for.
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;
constexpr int WSANO_DATA = 11004;

constexpr int INVALID_SOCKET = -1;

int WSAGetLastError();
void WSASetLastError(int code);
// The Windows Sockets code for an errno value (see above for unmapped ones).
int WinSockCodeFromErrno(int err);
// The text of a Windows Sockets code ("Address already in use"), or null
// for a number that is none. Codes and texts are one table with the errno
// mapping above, so every code a failure can record has its text.
const char* WinSockCodeText(int code);

// The system's own text for the last failure recorded: the errno text
// ("Address already in use"), or for a service name without a port
// "not in the services file".
const char* SockLastErrorText();

// A non-blocking, close-on-exec IPv4 datagram socket, or INVALID_SOCKET.
int SockOpenDgram();
// 0, or -1 with the error recorded.
int SockBind(int s, const sockaddr_in& address);
// Asks for a receive queue of `bytes`: past the system's limit when the
// process may (SO_RCVBUFFORCE), else as far as the limit allows. Never
// records an error: a smaller queue still works.
void SockSetReceiveBuffer(int s, int bytes);
// Octets of the next pending datagram (FIONREAD). An empty datagram carries
// nothing and would leave the socket readable with nothing to count, so it
// is taken off the queue here. 0 with `pending` set, or -1.
int SockPending(int s, unsigned long& pending);
// Receives one datagram into `buffer`. A datagram longer than `length` is
// consumed and fails with WSAEMSGSIZE, as Windows Sockets does, rather than
// arriving cut short. Octets received, or -1.
ssize_t SockRecvFrom(int s, void* buffer, size_t length, sockaddr_in* from);
// Octets sent, or -1 (WSAEWOULDBLOCK when the send queue is full).
ssize_t SockSendTo(int s, const void* buffer, size_t length, const sockaddr_in& to);
// The socket's pending error as a Windows Sockets code, cleared; 0 for none.
int SockTakeError(int s);
// 0, or -1 with the error recorded.
int SockClose(int s);
// Closes every socket SockOpenDgram made that is still open, as the end of a
// sockets session releases them.
void SockCloseAll();

// getservbyname: the port in network order; false (WSANO_DATA) when unknown.
bool SockServicePort(const char* name, const char* protocol, uint16_t& portNetOrder);
// inet_addr: the dotted IPv4 address in network order, or INADDR_NONE.
uint32_t SockInetAddr(const char* text);
// inet_ntoa: the dotted form of an address, in a buffer the next call overwrites.
const char* SockInetNtoa(in_addr address);
// gethostbyname: the host's first IPv4 address in network order; false with
// WSAHOST_NOT_FOUND, WSATRY_AGAIN, WSANO_RECOVERY or WSANO_DATA.
bool SockHostAddress(const char* name, uint32_t& addressNetOrder);
