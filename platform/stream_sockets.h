// TCP sockets for RadSec: one listener, the connections accepted on it, and
// the octets of their addresses (common/net_address.h writes them as text).
// Every descriptor made here is non-blocking and close-on-exec; a call that
// fails returns -1 with errno set.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

// Listens on `address` (IPv4 or IPv6) with the address reusable at once
// after a restart.
int StreamListen(const sockaddr_storage& address, int backlog);
// The next pending connection and its peer; errno EAGAIN when there is none.
// Small replies leave at once (no Nagle delay).
int StreamAccept(int listener, sockaddr_storage& peer);
// The address a socket is bound to; false when it cannot be read.
bool StreamLocalAddress(int fd, sockaddr_storage& address);
void StreamClose(int fd);

// "ADDRESS", "ADDRESS:PORT" or "[IPV6]:PORT" (a bare IPv6 address takes
// `defaultPort` too), numeric addresses only; false for anything else or a
// port above 65535. Port 0 lets the system choose one.
bool ParseStreamAddress(const std::string& text, uint16_t defaultPort, sockaddr_storage& out);
// The address's octets, 4 or 16 (an IPv4-mapped one gives its 4); none for
// another family.
std::vector<uint8_t> StreamAddressOctets(const sockaddr_storage& address);
