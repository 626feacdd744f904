/*
 * Turns errno values into Windows Sockets numbers, and those numbers into the text a trace shows,
 * all from one table. SocketErrorCode searches the table by errno; the number it gives can go on
 * to SocketErrorText, which gets the row's text through SocketErrorCodeText and formats it. So
 * ECONNREFUSED becomes 10061 and then "Error: Winsock error 10061: Connection refused". The only
 * state that changes is one static buffer, shared by successive SocketErrorText calls.
 */
#include "net/socket_errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// One row per Windows Sockets code: the errno values recorded as it (0 for
// none: the code only names failures of calls Linux does not have) and the
// text the endpoint's trace shows for it.
struct NumberedCode {
    int16_t code;
    // Two slots because some codes stand for two errno values: EACCES and EPERM both give 10013.
    // An unused slot holds 0, which must never be searched for.
    int errnos[2];
    const char* text;
};

// A code or an errno value belongs to a single row, so the order of the rows does not affect a
// search. EAGAIN and EWOULDBLOCK are the same number on Linux and therefore share a row.
const NumberedCode kCodes[] = {
    {10004, {EINTR, 0}, "Interrupted system call"},
    {10009, {EBADF, 0}, "Bad file number"},
    {10013, {EACCES, EPERM}, "Permission denied"},
    {10014, {EFAULT, 0}, "Bad address"},
    {10022, {EINVAL, 0}, "Invalid argument"},
    {10024, {EMFILE, ENFILE}, "Too many open files"},
    {10035, {EAGAIN, EWOULDBLOCK}, "Operation would block"},
    {10036, {EINPROGRESS, 0}, "Operation now in progress"},
    {10037, {EALREADY, 0}, "Operation already in progress"},
    {10038, {ENOTSOCK, 0}, "Socket operation on non-socket"},
    {10039, {EDESTADDRREQ, 0}, "Destination address required"},
    {10040, {EMSGSIZE, 0}, "Message too long"},
    {10041, {EPROTOTYPE, 0}, "Protocol wrong type for socket"},
    {10042, {ENOPROTOOPT, 0}, "Protocol not available"},
    {10043, {EPROTONOSUPPORT, 0}, "Protocol not supported"},
    {10044, {ESOCKTNOSUPPORT, 0}, "Socket type not supported"},
    {10045, {EOPNOTSUPP, 0}, "Operation not supported on socket"},
    {10046, {EPFNOSUPPORT, 0}, "Protocol family not supported"},
    {10047, {EAFNOSUPPORT, 0}, "Address family not supported by protocol family"},
    {10048, {EADDRINUSE, 0}, "Address already in use"},
    {10049, {EADDRNOTAVAIL, 0}, "Can't assign requested address"},
    {10050, {ENETDOWN, 0}, "Network is down"},
    {10051, {ENETUNREACH, 0}, "Network is unreachable"},
    {10052, {ENETRESET, 0}, "Network dropped connection on reset"},
    {10053, {ECONNABORTED, 0}, "Software caused connection abort"},
    {10054, {ECONNRESET, 0}, "Connection reset by peer"},
    {10055, {ENOBUFS, ENOMEM}, "No buffer space available"},
    {10056, {EISCONN, 0}, "Socket is already connected"},
    {10057, {ENOTCONN, 0}, "Socket is not connected"},
    {10058, {ESHUTDOWN, 0}, "Can't send after socket shutdown"},
    {10059, {ETOOMANYREFS, 0}, "Too many references: can't splice"},
    {10060, {ETIMEDOUT, 0}, "Connection timed out"},
    {10061, {ECONNREFUSED, 0}, "Connection refused"},
    {10062, {ELOOP, 0}, "Too many levels of symbolic links"},
    {10063, {ENAMETOOLONG, 0}, "File name too long"},
    {10064, {EHOSTDOWN, 0}, "Host is down"},
    {10065, {EHOSTUNREACH, 0}, "No route to host"},
    {10066, {ENOTEMPTY, 0}, "Directory not empty"},
    {10067, {0, 0}, "Too many processes"},
    {10068, {EUSERS, 0}, "Too many users"},
    {10069, {EDQUOT, 0}, "Disc quota exceeded"},
    {10070, {ESTALE, 0}, "Stale NFS file handle"},
    {10071, {EREMOTE, 0}, "Too many levels of remote in path"},
    {10091, {0, 0}, "Network sub-system is unusable"},
    {10092, {0, 0}, "WinSock DLL cannot support this application"},
    {10093, {0, 0}, "WinSock not initialized"},
    {11001, {0, 0}, "Host not found"},
    {11002, {0, 0}, "Non-authoritative host not found"},
    {11003, {0, 0}, "Non-recoverable error"},
    {11004, {0, 0}, "Valid name, no data record of requested type"},
};

// Long enough for the prefix with any 16-bit code and the longest text.
char gBuffer[128];

}  // namespace

int16_t SocketErrorCode(int err) {
    // Zero marks empty slots, so searching for it would match the first row and turn success into
    // 10004.
    if (err != 0)
        for (const NumberedCode& c : kCodes)
            if (c.errnos[0] == err || c.errnos[1] == err) return c.code;
    // Zero and unlisted values keep their number: EPIPE, 32 on Linux, stays 32 and has no text.
    return static_cast<int16_t>(err);
}

const char* SocketErrorCodeText(int code) {
    for (const NumberedCode& c : kCodes)
        if (c.code == code) return c.text;
    return nullptr;
}

const char* SocketErrorText(int16_t code) {
    if (const char* text = SocketErrorCodeText(code)) {
        // Known codes have five digits, so the longest result is 21 characters of prefix, 5
        // digits, 2 for the colon and space and 47 of text: 75, plus the terminator.
        std::snprintf(gBuffer, sizeof gBuffer, "Error: Winsock error %d: %s", code, text);
        return gBuffer;
    }
    std::strcpy(gBuffer, "Not a WinSock error");
    return gBuffer;
}
