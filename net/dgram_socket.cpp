#include "net/dgram_socket.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "common/net_address.h"
#include "common/trace.h"
#include "common/ui.h"
#include "net/socket_errors.h"
#include "platform/event_loop.h"
#include "platform/sockets.h"

namespace {

static_assert(CDgramSocket::kMaxBurst <= kSockMaxBatch, "a burst is one batch call at most");

const char kNoServiceText[] = "Could not locate entry for \"%1\" in services file.";

// The port as the leading decimal digits of `text`, in network order; 0 when
// it does not start with a digit. Kept to 16 bits like the port field.
uint16_t LeadingPort(const char* text) {
    uint16_t port = 0;
    for (const char* p = text; *p >= '0' && *p <= '9'; ++p)
        port = static_cast<uint16_t>(port * 10 + (*p - '0'));
    return htons(port);
}

// The port of `name` (digits or a service), network order; 0 when unknown.
uint16_t ServicePort(const char* name) {
    uint16_t port = LeadingPort(name);
    if (port == 0 && !SockServicePort(name, "udp", port)) return 0;
    return port;
}

// The numbered code of the last socket failure, as m_nLastError keeps it.
int16_t LastCode() {
    return SocketErrorCode(SockLastError());
}

bool WouldBlock(int err) {
    return err == EAGAIN || err == EWOULDBLOCK;
}

}  // namespace

// The receive loop's storage, made once with the endpoint: one buffer per
// datagram of a burst, taken from the kernel together, and room for their
// replies, which leave together once the batch is handled.
struct CDgramSocket::Batch {
    uint8_t buffers[kMaxBurst][kReceiveBufferSize];
    SockDatagram datagrams[kMaxBurst];
    CPacketPath paths[kMaxBurst];
    struct HeldReply {
        int socket;  // index of the endpoint's socket it leaves through
        SockOutgoing datagram;
        uint8_t octets[kMaxBatchedReply];
    };
    HeldReply replies[kMaxBurst];
    SockOutgoing outgoing[kMaxBurst];
    int replyCount = 0;
    bool receiving = false;  // while true, replies are held for the batch's end
};

CDgramSocket::CDgramSocket(CEventLoop& loop) : itsLoop(loop), itsBatch(std::make_unique<Batch>()) {}

CDgramSocket::~CDgramSocket() {
    StopNotifications();
}

void CDgramSocket::SetLocalAddresses(std::vector<CNetAddress> addresses) {
    if (addresses.size() > static_cast<size_t>(kMaxSockets)) addresses.resize(kMaxSockets);
    itsLocalAddresses = std::move(addresses);
}

int CDgramSocket::Socket(int index) const {
    return index >= 0 && index < SocketCount() ? itsSockets[index].fd : -1;
}

CNetAddress CDgramSocket::LocalAddress(int index) const {
    return index >= 0 && index < SocketCount() ? itsSockets[index].local : CNetAddress();
}

void CDgramSocket::StopNotifications() {
    if (itsBurstTimer != 0) EndBurst();
    for (Listener& l : itsSockets) {
        if (l.watch != 0) itsLoop.RemoveWatch(l.watch);
        l.watch = 0;
    }
}

void CDgramSocket::ResetKeepingError() {
    itsSockets.clear();
    itsBound = false;
}

void CDgramSocket::Reset() {
    ResetKeepingError();
    m_nLastError = 0;
}

bool CDgramSocket::OpenSockets(bool bind, uint16_t port) {
    std::vector<CNetAddress> wanted = itsLocalAddresses;
    const bool everyAddress = wanted.empty();
    if (everyAddress) wanted = {CNetAddress::Any(AF_INET), CNetAddress::Any(AF_INET6)};
    auto fail = [this](const CNetAddress& local) {
        m_nLastError = LastCode();
        itsFailedAddress = local;
        for (const Listener& l : itsSockets) SockClose(l.fd);
        itsSockets.clear();
        return false;
    };
    for (CNetAddress& local : wanted) {
        int s = SockOpenDgram(local.Family());
        if (s == INVALID_SOCKET) {
            // A kernel without IPv6 still has every IPv4 address to offer.
            if (everyAddress && local.Family() == AF_INET6 && SockLastError() == EAFNOSUPPORT) {
                itsIpv6Missing = true;
                continue;
            }
            return fail(local);
        }
        if (bDebug) TraceOut << "socket created" << endl;
        // Bursts from many access servers at once outgrow the default queue,
        // and the kernel drops what does not fit before we can read it.
        SockSetReceiveBuffer(s, kReceiveQueueBytes);
        SockCountDrops(s);
        // Without it the replies still leave, from the address the kernel picks.
        SockReportLocalEnds(s, local.Family());
        local.SetPort(bind ? ntohs(port) : 0);
        itsSockets.push_back({s, local, 0});
    }
    if (!bind) return true;
    for (const Listener& l : itsSockets)
        if (SockBind(l.fd, l.local.Raw()) != 0) return fail(l.local);
    return true;
}

int CDgramSocket::Open(const char* name) {
    if (IsOpen()) return 3;
    Reset();
    itsTriedPort = 0;
    itsIpv6Missing = false;
    itsFailedAddress = CNetAddress();
    int result = 0;
    if (bDebug) TraceOut << "hidden window created" << endl;
    uint16_t port = 0;
    if (name != nullptr) {
        itsBound = true;
        port = ServicePort(name);
        itsTriedPort = ntohs(port);
    }
    if (name != nullptr && port == 0) {
        m_nLastError = kCodeNoService;
        if (!bVerbose && !bDebug) {
            std::string text = kNoServiceText;
            text.replace(text.find("%1"), 2, name);
            if (messageBox_)
                messageBox_(text);
            else
                CHeadlessUserInterface().MessageBox(text, true);
        }
        result = 2;
    } else if (!OpenSockets(name != nullptr, port)) {
        result = 2;
    }
    if (result == 0) {
        if (bDebug) {
            for (const Listener& l : itsSockets) {
                TraceOut << "socket bound to " << l.local.Port();
                if (!(l.local.Family() == AF_INET && l.local.IsAny()))
                    TraceOut << " on " << l.local;
                TraceOut << endl;
            }
        }
        for (size_t i = 0; i < itsSockets.size(); ++i) {
            const int index = static_cast<int>(i);
            itsSockets[i].watch =
                itsLoop.AddWatch(itsSockets[i].fd, [this, index] { OnReadable(index); });
        }
        if (bDebug) TraceOut << "WSAAsyncSelect OK " << endl;
        return 0;
    }
    ResetKeepingError();
    if (bDebug) {
        TraceOut << "m_nLastError = " << m_nLastError << endl;
        TraceOut << " -->" << SocketErrorText(m_nLastError) << endl;
    }
    return result;
}

int CDgramSocket::OpenPort(int port) {
    if (port <= 0) return 3;
    return Open(std::to_string(port).c_str());
}

int CDgramSocket::Close() {
    if (!IsOpen()) return 3;
    StopNotifications();
    for (const Listener& l : itsSockets) SockClose(l.fd);
    Reset();
    return 0;
}

int CDgramSocket::Send(int length, const uint8_t* buffer, const CPacketPath* path) {
    const int family = path->remote.Family();
    int index = path->socket;
    if (Socket(index) < 0 || itsSockets[index].local.Family() != family) {
        index = -1;
        for (int i = 0; i < SocketCount() && index < 0; ++i)
            if (itsSockets[i].local.Family() == family) index = i;
    }
    if (index < 0) {
        m_nLastError = kCodeAddressFamilyNotSupported;
        return 0;
    }
    // From the address the request was sent to, when it came in here: an
    // access server takes a reply from any other address for a stranger's.
    SockLocalEnd from = {};
    const bool knownEnd = index == path->socket && path->local.Family() == family;
    if (knownEnd) {
        from.address = path->local.Raw();
        from.interfaceIndex = path->interfaceIndex;
    }
    if (itsBatch->receiving) {
        if (length >= 0 && length <= kMaxBatchedReply && itsBatch->replyCount < kMaxBurst) {
            Batch::HeldReply& r = itsBatch->replies[itsBatch->replyCount++];
            std::memcpy(r.octets, buffer, static_cast<size_t>(length));
            r.socket = index;
            r.datagram = {r.octets, static_cast<size_t>(length), path->remote.Raw(), knownEnd,
                          from};
            return 0;
        }
        SendQueuedReplies();  // the order of the replies is kept
    }
    for (;;) {
        if (SockSendTo(itsSockets[index].fd, buffer, static_cast<size_t>(length),
                       path->remote.Raw(), knownEnd ? &from : nullptr) >= 0)
            return 0;
        m_nLastError = LastCode();
        if (!WouldBlock(SockLastError())) return 0;
        if (bDebug) TraceOut << "Blocking Write()" << endl;
    }
}

void CDgramSocket::EndBatch() {
    OnBatchHandled();
    SendQueuedReplies();
}

// In runs of the same socket, one sendmmsg(2) each.
void CDgramSocket::SendQueuedReplies() {
    Batch& b = *itsBatch;
    int done = 0;
    while (done < b.replyCount && IsOpen()) {
        const int index = b.replies[done].socket;
        int run = 0;
        while (done + run < b.replyCount && b.replies[done + run].socket == index) {
            b.outgoing[run] = b.replies[done + run].datagram;
            ++run;
        }
        int sent = 0;
        while (sent < run && Socket(index) >= 0) {
            sent += SockSendBatch(Socket(index), b.outgoing + sent, run - sent);
            if (sent == run) break;
            m_nLastError = LastCode();
            if (WouldBlock(SockLastError())) {
                if (bDebug) TraceOut << "Blocking Write()" << endl;
            } else {
                ++sent;  // that reply is lost, as with a single send
            }
        }
        done += run;
    }
    b.replyCount = 0;
}

uint32_t CDgramSocket::KernelDrops() const {
    uint32_t drops = 0;
    for (const Listener& l : itsSockets) drops += l.drops;
    return drops;
}

void CDgramSocket::OnReadable(int index) {
    // A readiness report for a pending socket error carries the error;
    // taking it clears it. Without one there is none to take, and the
    // system call is saved.
    const bool error = itsLoop.ErrorReported();
    OnReadiness(index, error ? SockTakeError(Socket(index)) : 0);
}

void CDgramSocket::OnReadiness(int index, int pendingError) {
    if (pendingError != 0 || index < 0 || index >= SocketCount()) return;
    // A burst that waits for more takes the other sockets' datagrams when
    // the loop reports them; one that does not takes them now, which costs
    // a receive on each.
    const int count = itsWaitSeconds > 0 ? 1 : SocketCount();
    for (int step = 0; step < count && IsOpen() && itsBurstReads < kMaxBurst; ++step)
        ReceiveBatch((index + step) % SocketCount());
    if (!IsOpen() || itsBurstReads >= kMaxBurst || itsWaitSeconds <= 0)
        EndBurst();
    else
        ArmBurstTimer();
}

void CDgramSocket::ReceiveBatch(int index) {
    Batch& b = *itsBatch;
    for (int i = 0; i < kMaxBurst; ++i) {
        b.datagrams[i].buffer = b.buffers[i];
        b.datagrams[i].capacity = sizeof b.buffers[i];
    }
    const int got = SockRecvBatch(Socket(index), b.datagrams, kMaxBurst - itsBurstReads);
    if (got < 0 && !WouldBlock(SockLastError())) {
        ++itsBurstReads;
        if (bDebug) {
            m_nLastError = LastCode();
            TraceOut << "Error in ReceiveData(): " << SocketErrorText(m_nLastError) << endl;
        }
    }
    if (got <= 0) return;
    b.receiving = true;
    for (int i = 0; i < got && IsOpen(); ++i) {
        SockDatagram& d = b.datagrams[i];
        if (d.hasDrops) itsSockets[static_cast<size_t>(index)].drops = d.drops;
        if (d.length == 0) continue;  // carries nothing, as the pending count says
        ++itsBurstReads;
        if (d.length < 0) {
            if (bDebug) {
                m_nLastError = SocketErrorCode(d.error);
                TraceOut << "Error in ReceiveData(): " << SocketErrorText(m_nLastError) << endl;
            }
            continue;
        }
        CPacketPath& path = b.paths[i];
        path.remote = CNetAddress(d.from);
        path.local = CNetAddress(d.local.address);
        path.interfaceIndex = d.local.interfaceIndex;
        path.socket = index;
        OnReceive(static_cast<int>(d.length), d.buffer, &path);
    }
    EndBatch();
    b.receiving = false;
}

// The burst stays open while datagrams follow each other within the wait.
// One timer serves the whole burst: when it finds that datagrams came
// since it was set, it is set again for the rest of the wait.
void CDgramSocket::ArmBurstTimer() {
    itsBurstReadMs = CEventLoop::MonotonicMs();
    if (itsBurstTimer == 0) SetBurstTimer(itsWaitSeconds * 1000);
}

void CDgramSocket::SetBurstTimer(int64_t ms) {
    itsBurstTimer = itsLoop.AddTimer(static_cast<int>(ms), [this] {
        const int64_t left = itsWaitSeconds * 1000 - (CEventLoop::MonotonicMs() - itsBurstReadMs);
        if (left <= 0) {
            EndBurst();
            return;
        }
        itsLoop.RemoveTimer(itsBurstTimer);
        SetBurstTimer(left);
    });
}

void CDgramSocket::EndBurst() {
    if (itsBurstTimer != 0) itsLoop.RemoveTimer(itsBurstTimer);
    itsBurstTimer = 0;
    if (bDebug) TraceOut << "consectutive reads = " << itsBurstReads << endl;
    itsBurstReads = 0;
}

int CDgramSocket::OnReceive(int length, const uint8_t* buffer, const CPacketPath* source) {
    if (bDebug) {
        TraceOut << "Data Received (Len = " << static_cast<int32_t>(length) << ") from "
                 << source->remote << ", " << source->remote.Port() << endl;
        TraceOut << "   " << HexDump(buffer, length) << endl;
    }
    return 0;
}
