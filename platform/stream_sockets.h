// TCP sockets for RadSec: one listener and the connections accepted on it.
// Every descriptor made here is non-blocking and close-on-exec; a call that
// fails returns -1 (or false) with errno set.
#pragma once

#include "platform/sockets.h"

// Listens on `address` (IPv4 or IPv6) with the address reusable at once
// after a restart.
int StreamListen(const SockAddress& address, int backlog);
// The next pending connection and its peer; errno EAGAIN when there is none.
// Small replies leave at once (no Nagle delay).
int StreamAccept(int listener, SockAddress& peer);
// The address a socket is bound to.
bool StreamLocalAddress(int fd, SockAddress& address);
void StreamClose(int fd);
