#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace {

int gLastError = 0;
int gLastErrno = 0;               // 0: the last failure was not a system call's
const char* gLastText = nullptr;  // its text when it has neither errno nor code text
std::set<int> gOpenSockets;

int Fail() {
    const int err = errno;
    gLastError = WinSockCodeFromErrno(err);
    gLastErrno = err;
    gLastText = nullptr;
    return -1;
}

void Record(int code, const char* text = nullptr) {
    gLastError = code;
    gLastErrno = 0;
    gLastText = text;
}

}  // namespace

int WSAGetLastError() {
    return gLastError;
}
void WSASetLastError(int code) {
    Record(code);
}

const char* SockLastErrorText() {
    if (gLastErrno != 0) return std::strerror(gLastErrno);
    if (gLastText != nullptr) return gLastText;
    const char* text = WinSockCodeText(gLastError);
    return text != nullptr ? text : "unknown error";
}

int SockOpenDgram() {
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return Fail();
    gOpenSockets.insert(s);
    return s;
}

int SockBind(int s, const sockaddr_in& address) {
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Fail();
    return 0;
}

void SockSetReceiveBuffer(int s, int bytes) {
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int SockPending(int s, unsigned long& pending) {
    for (;;) {
        int n = 0;
        if (ioctl(s, FIONREAD, &n) != 0) return Fail();
        pending = static_cast<unsigned long>(n);
        if (n != 0) return 0;
        char probe;
        ssize_t got = recv(s, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
        if (got != 0) return 0;  // nothing queued (or an error for the receive to meet)
        recv(s, &probe, 1, MSG_DONTWAIT);
    }
}

ssize_t SockRecvFrom(int s, void* buffer, size_t length, sockaddr_in* from) {
    struct iovec iov = {buffer, length};
    struct msghdr msg = {};
    msg.msg_name = from;
    msg.msg_namelen = sizeof *from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do {
        n = recvmsg(s, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    if (msg.msg_flags & MSG_TRUNC) {
        Record(WSAEMSGSIZE);
        return -1;
    }
    return n;
}

ssize_t SockSendTo(int s, const void* buffer, size_t length, const sockaddr_in& to) {
    ssize_t n;
    do {
        n = sendto(s, buffer, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    return n;
}

int SockTakeError(int s) {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return WinSockCodeFromErrno(errno);
    return err == 0 ? 0 : WinSockCodeFromErrno(err);
}

int SockClose(int s) {
    gOpenSockets.erase(s);
    if (close(s) != 0) return Fail();
    return 0;
}

void SockCloseAll() {
    for (int s : gOpenSockets) close(s);
    gOpenSockets.clear();
}

bool SockServicePort(const char* name, const char* protocol, uint16_t& portNetOrder) {
    const struct servent* se = getservbyname(name, protocol);
    if (se == nullptr) {
        Record(WSANO_DATA, "not in the services file");
        return false;
    }
    portNetOrder = static_cast<uint16_t>(se->s_port);
    return true;
}

uint32_t SockInetAddr(const char* text) {
    return inet_addr(text);
}

const char* SockInetNtoa(in_addr address) {
    return inet_ntoa(address);
}

bool SockHostAddress(const char* name, uint32_t& addressNetOrder) {
    const struct hostent* he = gethostbyname(name);
    if (he == nullptr || he->h_addrtype != AF_INET || he->h_addr_list[0] == nullptr) {
        switch (he == nullptr ? h_errno : NO_DATA) {
            case HOST_NOT_FOUND:
                Record(WSAHOST_NOT_FOUND);
                break;
            case TRY_AGAIN:
                Record(11002);
                break;
            case NO_RECOVERY:
                Record(11003);
                break;
            default:
                Record(WSANO_DATA);
                break;
        }
        return false;
    }
    std::memcpy(&addressNetOrder, he->h_addr_list[0], sizeof addressNetOrder);
    return true;
}
