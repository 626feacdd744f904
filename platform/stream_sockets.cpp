/*
 * Opens, accepts and closes the non-blocking TCP sockets, each function a thin layer over the
 * socket calls.
 */
#include "platform/stream_sockets.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

int StreamListen(const SockAddress& address, int backlog) {
    int s = socket(address.any.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(s, &address.any, SockAddressLength(address)) != 0 || listen(s, backlog) != 0) {
        // close() may set errno itself, so the error of bind or listen is kept across it for the
        // caller.
        int saved = errno;
        close(s);
        errno = saved;
        return -1;
    }
    return s;
}

int StreamAccept(int listener, SockAddress& peer) {
    socklen_t length = sizeof peer;
    int s;
    // A signal arriving during accept4 only repeats the call; any other error, EAGAIN for an empty
    // queue included, ends the loop with -1.
    do {
        s = accept4(listener, &peer.any, &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    } while (s < 0 && errno == EINTR);
    if (s < 0) return -1;
    int on = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return s;
}

bool StreamLocalAddress(int fd, SockAddress& address) {
    socklen_t length = sizeof address;
    return getsockname(fd, &address.any, &length) == 0;
}

void StreamClose(int fd) {
    if (fd >= 0) close(fd);
}
