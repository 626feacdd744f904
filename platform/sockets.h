// Thin BSD-socket calls for net/.
//
// Every call that fails records its cause, its errno value, read back with
// SockLastError() until the next failing call; net/socket_errors.h turns it
// into the numbered code the trace shows. Single-threaded, like the rest of
// the program.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

constexpr int INVALID_SOCKET = -1;

// The errno of the last failure recorded; 0 when it was no system call's
// (a service name without a port).
int SockLastError();

// The system's own text for the last failure recorded: the errno text
// ("Address already in use"), or for a service name without a port
// "not in the services file".
const char* SockLastErrorText();

// A socket address of either family, as the calls below read and write it.
// common/net_address.h gives it value semantics and text forms.
union SockAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};
// The size of the family's address record; 0 for another family.
socklen_t SockAddressLength(const SockAddress& address);

// The local end of one datagram: the address it was sent to (family
// AF_UNSPEC when not known) and the interface it came in on (0 when not
// known). A receive reports it; a send given one leaves from that address.
struct SockLocalEnd {
    SockAddress address;
    uint32_t interfaceIndex;
};

// Control-data room for one datagram's local end, received or sent. Batched
// calls (recvmmsg, sendmmsg) give each message one buffer of this size,
// aligned as a cmsghdr.
constexpr size_t kSockLocalEndControl = 64;

// A non-blocking, close-on-exec datagram socket of `family` (AF_INET or
// AF_INET6), or INVALID_SOCKET. An IPv6 one takes IPv6 only (IPV6_V6ONLY),
// so that an IPv4 socket on the same port gets the IPv4 datagrams; without
// IPv6 in the kernel it fails with EAFNOSUPPORT.
int SockOpenDgram(int family = AF_INET);
// 0, or -1 with the error recorded.
int SockBind(int s, const SockAddress& address);
// Asks the kernel to report the local end of every datagram received on `s`
// (IP_PKTINFO, IPV6_RECVPKTINFO), so replies can leave from the address
// each request was sent to. 0, or -1 with the error recorded.
int SockReportLocalEnds(int s, int family);
// The local end named by a received message's control data; AF_UNSPEC when
// it names none.
void SockReadLocalEnd(const msghdr& message, SockLocalEnd& end);
// Writes into `control` (kSockLocalEndControl octets, aligned as a
// cmsghdr) the control data that makes a send leave from `end`; returns its
// length, 0 for an unknown end (the kernel then picks the source address).
size_t SockWriteLocalEnd(const SockLocalEnd& end, void* control);
// Asks for a receive queue of `bytes`: past the system's limit when the
// process may (SO_RCVBUFFORCE), else as far as the limit allows. Never
// records an error: a smaller queue still works.
void SockSetReceiveBuffer(int s, int bytes);
// Octets of the next pending datagram (FIONREAD). An empty datagram carries
// nothing and would leave the socket readable with nothing to count, so it
// is taken off the queue here. 0 with `pending` set, or -1.
int SockPending(int s, unsigned long& pending);
// Sends from `from` when given and known, else from the address the kernel
// picks. Octets sent, or -1 (EAGAIN when the send queue is full).
ssize_t SockSendTo(int s, const void* buffer, size_t length, const SockAddress& to,
                   const SockLocalEnd* from = nullptr);
// Asks the kernel to report, with every datagram, how many it has dropped on
// this socket for want of room in the receive queue (SO_RXQ_OVFL). False
// when it cannot; nothing is recorded.
bool SockCountDrops(int s);

// One datagram of a batch receive. The caller gives the buffer and its size;
// the receive fills in the rest.
struct SockDatagram {
    uint8_t* buffer;
    size_t capacity;
    ssize_t length;  // octets, or -1 with `error`
    int error;       // errno; EMSGSIZE for one over `capacity`
    SockAddress from;
    SockLocalEnd local;  // see SockReportLocalEnds
    bool hasDrops;       // `drops` came with it (SockCountDrops)
    uint32_t drops;      // the socket's drop count so far
};
constexpr int kSockMaxBatch = 64;
// Takes up to `count` (at most kSockMaxBatch) queued datagrams in one call
// (recvmmsg) without waiting, in arrival order. A datagram longer than its
// buffer is consumed and reported as EMSGSIZE rather than arriving cut short. The
// number taken, or -1 with the error recorded (EAGAIN: none queued).
int SockRecvBatch(int s, SockDatagram* batch, int count);

struct SockOutgoing {
    const void* data;
    size_t length;
    SockAddress to;
    bool hasFrom;  // leave from `from`, as SockSendTo does
    SockLocalEnd from;
};
// Sends `count` (at most kSockMaxBatch) datagrams in order in one call
// (sendmmsg). The number sent before the first that failed, whose error is
// recorded; `count` when all went.
int SockSendBatch(int s, const SockOutgoing* batch, int count);

// The socket's pending error (errno), cleared; 0 for none.
int SockTakeError(int s);
// 0, or -1 with the error recorded.
int SockClose(int s);
// Closes every socket SockOpenDgram made that is still open, as the end of a
// sockets session releases them.
void SockCloseAll();

// getservbyname: the port in network order; false when unknown.
bool SockServicePort(const char* name, const char* protocol, uint16_t& portNetOrder);
