/*
 * Opens, binds and drives non-blocking datagram sockets, one datagram at a time or in batches.
 * SockOpenDgram enters each descriptor in gOpenSockets, SockClose takes it out and SockCloseAll
 * closes what remains. Once SockReportLocalEnds has been called on a socket, a batch receive
 * decodes the kernel's control data with SockReadLocalEnd, and the result can be handed back to a
 * send, where SockWriteLocalEnd encodes it again. The failure record and the batch headers are
 * plain static state, so none of this may run on two threads at once.
 */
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

int gLastErrno = 0;               // 0: the last failure was not a system call's
const char* gLastText = nullptr;  // its text then
std::set<int> gOpenSockets;

// Must run before any other call that can change errno. It returns -1 so that a caller can record
// and fail in one statement.
int Fail() {
    gLastErrno = errno;
    gLastText = nullptr;
    return -1;
}

void Record(int err, const char* text = nullptr) {
    gLastErrno = err;
    gLastText = text;
}

}  // namespace

int SockLastError() {
    return gLastErrno;
}

const char* SockLastErrorText() {
    // A non-zero errno wins over gLastText; "unknown error" is what a caller sees when nothing has
    // failed yet.
    if (gLastErrno != 0) return std::strerror(gLastErrno);
    return gLastText != nullptr ? gLastText : "unknown error";
}

socklen_t SockAddressLength(const SockAddress& address) {
    switch (address.any.sa_family) {
        case AF_INET:
            return sizeof address.v4;
        case AF_INET6:
            return sizeof address.v6;
        default:
            return 0;
    }
}

int SockOpenDgram(int family) {
    int s = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return Fail();
    if (family == AF_INET6) {
        int on = 1;
        if (setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
            // Recorded before the close, which could overwrite errno with its own result.
            Fail();
            close(s);
            return INVALID_SOCKET;
        }
    }
    gOpenSockets.insert(s);
    return s;
}

int SockBind(int s, const SockAddress& address) {
    if (bind(s, &address.any, SockAddressLength(address)) != 0) return Fail();
    return 0;
}

int SockReportLocalEnds(int s, int family) {
    int on = 1;
    int rc = family == AF_INET6 ? setsockopt(s, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on)
                                : setsockopt(s, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    return rc == 0 ? 0 : Fail();
}

static_assert(CMSG_SPACE(sizeof(in6_pktinfo)) <= kSockLocalEndControl &&
                  CMSG_SPACE(sizeof(in_pktinfo)) <= kSockLocalEndControl,
              "room for either family's packet information");

// Stops at the first packet-information record of either family. The port stays 0, since the
// control data carries only an address and an interface.
void SockReadLocalEnd(const msghdr& message, SockLocalEnd& end) {
    end = {};
    end.address.any.sa_family = AF_UNSPEC;
    if (message.msg_control == nullptr) return;
    for (const cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&message), const_cast<cmsghdr*>(c))) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
            in_pktinfo info;
            // Copied out rather than read through a cast pointer, because CMSG_DATA is not
            // promised to be aligned for the structure.
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            end.address.v4.sin_family = AF_INET;
            // The local address the kernel itself answers from: the
            // destination of a unicast datagram, the interface's own
            // address for one sent to a broadcast address.
            end.address.v4.sin_addr = info.ipi_spec_dst;
            end.interfaceIndex = static_cast<uint32_t>(info.ipi_ifindex);
            return;
        }
        if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info;
            std::memcpy(&info, CMSG_DATA(c), sizeof info);
            end.address.v6.sin6_family = AF_INET6;
            end.address.v6.sin6_addr = info.ipi6_addr;
            end.interfaceIndex = info.ipi6_ifindex;
            return;
        }
    }
}

// The return value is CMSG_SPACE, padding included, and serves directly as msg_controllen. On
// 64-bit Linux an IPv4 end takes a 16-octet header and 12 octets of data: cmsg_len is 28 and the
// result 32. For IPv6 the figures are 36 and 40.
size_t SockWriteLocalEnd(const SockLocalEnd& end, void* control) {
    msghdr message = {};
    message.msg_control = control;
    message.msg_controllen = kSockLocalEndControl;
    std::memset(control, 0, kSockLocalEndControl);
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    if (end.address.any.sa_family == AF_INET) {
        in_pktinfo info = {};
        // The interface stays the routing's choice: only the source is fixed.
        info.ipi_spec_dst = end.address.v4.sin_addr;
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        return CMSG_SPACE(sizeof info);
    }
    if (end.address.any.sa_family == AF_INET6) {
        in6_pktinfo info = {};
        info.ipi6_addr = end.address.v6.sin6_addr;
        // A link-local address means something only on its own link.
        if (IN6_IS_ADDR_LINKLOCAL(&info.ipi6_addr)) info.ipi6_ifindex = end.interfaceIndex;
        c->cmsg_level = IPPROTO_IPV6;
        c->cmsg_type = IPV6_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof info);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        return CMSG_SPACE(sizeof info);
    }
    return 0;
}

void SockSetReceiveBuffer(int s, int bytes) {
    if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int SockPending(int s, unsigned long& pending) {
    // A FIONREAD of 0 means either an empty queue or an empty datagram at its head. The peek tells
    // them apart: it returns 0 only for the empty datagram, which is then taken off before the
    // loop asks again. A datagram that arrives between the two calls makes the peek return 1; it
    // stays queued and is counted at the next call.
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

ssize_t SockSendTo(int s, const void* buffer, size_t length, const SockAddress& to,
                   const SockLocalEnd* from) {
    struct iovec iov = {const_cast<void*>(buffer), length};
    alignas(cmsghdr) unsigned char control[kSockLocalEndControl];
    struct msghdr msg = {};
    msg.msg_name = const_cast<SockAddress*>(&to);
    msg.msg_namelen = SockAddressLength(to);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (from != nullptr) {
        // An unknown local end gives length 0, and msg_control then stays null, so the send goes
        // out without control data.
        msg.msg_controllen = SockWriteLocalEnd(*from, control);
        if (msg.msg_controllen != 0) msg.msg_control = control;
    }
    ssize_t n;
    do {
        n = sendmsg(s, &msg, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    return n;
}

bool SockCountDrops(int s) {
    int on = 1;
    return setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
}

namespace {

// The headers of one batch call, made once: a batch is taken and handed on
// before the next begins.
constexpr size_t kBatchControl = kSockLocalEndControl + CMSG_SPACE(sizeof(uint32_t));
// Each control row holds the local end and the drop counter together. On 64-bit Linux that is 64 +
// 24 = 88 octets, a multiple of 8, so every row of the array stays aligned for a cmsghdr.
struct BatchHeaders {
    struct mmsghdr msgs[kSockMaxBatch];
    struct iovec iovs[kSockMaxBatch];
    alignas(struct cmsghdr) unsigned char control[kSockMaxBatch][kBatchControl];
};
BatchHeaders gBatch;

}  // namespace

int SockRecvBatch(int s, SockDatagram* batch, int count) {
    if (count > kSockMaxBatch) count = kSockMaxBatch;
    for (int i = 0; i < count; ++i) {
        gBatch.iovs[i] = {batch[i].buffer, batch[i].capacity};
        struct msghdr& h = gBatch.msgs[i].msg_hdr;
        // Reset for each call: the kernel writes the name length, control length and flags back
        // into the header, and SockSendBatch uses the same ones.
        h = {};
        h.msg_name = &batch[i].from;
        h.msg_namelen = sizeof batch[i].from;
        h.msg_iov = &gBatch.iovs[i];
        h.msg_iovlen = 1;
        h.msg_control = gBatch.control[i];
        h.msg_controllen = sizeof gBatch.control[i];
    }
    int n;
    do {
        n = recvmmsg(s, gBatch.msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail();
    for (int i = 0; i < n; ++i) {
        SockDatagram& d = batch[i];
        struct msghdr& h = gBatch.msgs[i].msg_hdr;
        d.length = static_cast<ssize_t>(gBatch.msgs[i].msg_len);
        d.error = 0;
        // The kernel reports the cut length here, so it is replaced by -1. The sender and local
        // end are still filled in.
        if (h.msg_flags & MSG_TRUNC) {
            d.length = -1;
            d.error = EMSGSIZE;
        }
        SockReadLocalEnd(h, d.local);
        d.hasDrops = false;
        // A walk of its own, because SockReadLocalEnd returns at the packet information and would
        // miss a counter behind it. Without a counter, drops keeps its old value and only hasDrops
        // tells.
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&h); c != nullptr; c = CMSG_NXTHDR(&h, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL &&
                c->cmsg_len >= CMSG_LEN(sizeof(uint32_t))) {
                std::memcpy(&d.drops, CMSG_DATA(c), sizeof d.drops);
                d.hasDrops = true;
            }
        }
    }
    return n;
}

int SockSendBatch(int s, const SockOutgoing* batch, int count) {
    if (count > kSockMaxBatch) count = kSockMaxBatch;
    for (int i = 0; i < count; ++i) {
        gBatch.iovs[i] = {const_cast<void*>(batch[i].data), batch[i].length};
        struct msghdr& h = gBatch.msgs[i].msg_hdr;
        h = {};
        h.msg_name = const_cast<SockAddress*>(&batch[i].to);
        h.msg_namelen = SockAddressLength(batch[i].to);
        h.msg_iov = &gBatch.iovs[i];
        h.msg_iovlen = 1;
        if (batch[i].hasFrom) {
            h.msg_controllen = SockWriteLocalEnd(batch[i].from, gBatch.control[i]);
            if (h.msg_controllen != 0) h.msg_control = gBatch.control[i];
        }
    }
    int sent = 0;
    // sendmmsg reports an error only when the first message it is given fails; otherwise it
    // returns the number sent. The loop therefore calls again from the message that stopped it, to
    // learn why. With 10 datagrams, a first call may return 6 and the second fail with EAGAIN: the
    // result is 6, with EAGAIN recorded.
    while (sent < count) {
        int n = sendmmsg(s, gBatch.msgs + sent, static_cast<unsigned>(count - sent), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Fail();
            break;
        }
        sent += n;
    }
    return sent;
}

int SockTakeError(int s) {
    int err = 0;
    socklen_t len = sizeof err;
    // A failure of getsockopt itself is returned in the same way as a pending error, and neither
    // is recorded for SockLastError.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

int SockClose(int s) {
    // Forgotten before the close, whatever that returns: the system may give the number to another
    // file, which SockCloseAll must not close.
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
        Record(0, "not in the services file");
        return false;
    }
    // s_port is an int already in network order, so it is narrowed without a byte swap.
    portNetOrder = static_cast<uint16_t>(se->s_port);
    return true;
}
