#include "net/dgram_socket.h"

#include <cstring>
#include <utility>

#include "common/net_address.h"
#include "common/trace.h"
#include "common/ui.h"
#include "net/winsock_errors.h"
#include "platform/event_loop.h"
#include "platform/sockets.h"

namespace {

// The receive loop's storage, fixed for the life of the process: one buffer
// per datagram of a burst, taken from the kernel together, and room for
// their replies, which leave together once the batch is handled.
uint8_t gReceiveBuffers[CDgramSocket::kMaxBurst][CDgramSocket::kReceiveBufferSize];
SockDatagram gBatch[CDgramSocket::kMaxBurst];
CPacketPath gPaths[CDgramSocket::kMaxBurst];
struct HeldReply {
    int socket;  // index of the endpoint's socket it leaves through
    SockOutgoing datagram;
    uint8_t octets[CDgramSocket::kMaxBatchedReply];
};
HeldReply gReplies[CDgramSocket::kMaxBurst];
SockOutgoing gOutgoing[CDgramSocket::kMaxBurst];
int gReplyCount = 0;
bool gInReceive = false;
const CDgramSocket* gReceiving = nullptr;  // whose receive loop runs; its replies are held
static_assert(CDgramSocket::kMaxBurst <= kSockMaxBatch, "a burst is one batch call at most");

std::function<void(const std::string&)> gMessageBoxHook;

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

constexpr int kAddressFamilyNotSupported = 10047;

}  // namespace

void SetMessageBoxHook(std::function<void(const std::string& text)> hook) {
    gMessageBoxHook = std::move(hook);
}

void ShowMessageBox(const std::string& text) {
    if (gMessageBoxHook) {
        gMessageBoxHook(text);
        return;
    }
    CHeadlessUserInterface().MessageBox(text, true);
}

CDgramSocket::CDgramSocket() = default;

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
    for (Listener& l : itsSockets) {
        if (itsLoop != nullptr && l.watch != 0) itsLoop->RemoveWatch(l.watch);
        l.watch = 0;
    }
    itsLoop = nullptr;
}

void CDgramSocket::EnableNotifications(bool enabled) {
    if (itsLoop == nullptr) return;
    for (const Listener& l : itsSockets)
        if (l.watch != 0) itsLoop->EnableWatch(l.watch, enabled);
}

void CDgramSocket::ResetKeepingError() {
    itsSockets.clear();
    itsBound = false;
    itsNext = 0;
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
        m_nLastError = static_cast<int16_t>(WSAGetLastError());
        itsFailedAddress = local;
        for (const Listener& l : itsSockets) SockClose(l.fd);
        itsSockets.clear();
        return false;
    };
    for (CNetAddress& local : wanted) {
        int s = SockOpenDgram(local.Family());
        if (s == INVALID_SOCKET) {
            // A kernel without IPv6 still has every IPv4 address to offer.
            if (everyAddress && local.Family() == AF_INET6 &&
                WSAGetLastError() == kAddressFamilyNotSupported) {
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
    if (theEventLoop == nullptr) {
        result = 1;
    } else {
        if (bDebug) TraceOut << "hidden window created" << endl;
        uint16_t port = 0;
        if (name != nullptr) {
            itsBound = true;
            port = ServicePort(name);
            itsTriedPort = ntohs(port);
        }
        if (name != nullptr && port == 0) {
            m_nLastError = static_cast<int16_t>(WSAGetLastError());
            if (!bVerbose && !bDebug) {
                std::string text = kNoServiceText;
                text.replace(text.find("%1"), 2, name);
                ShowMessageBox(text);
            }
            result = 2;
        } else if (!OpenSockets(name != nullptr, port)) {
            result = 2;
        }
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
        itsLoop = theEventLoop;
        for (size_t i = 0; i < itsSockets.size(); ++i) {
            const int index = static_cast<int>(i);
            itsSockets[i].watch =
                itsLoop->AddWatch(itsSockets[i].fd, [this, index] { OnReadable(index); });
        }
        if (bDebug) TraceOut << "WSAAsyncSelect OK " << endl;
        return 0;
    }
    ResetKeepingError();
    if (bDebug) {
        TraceOut << "m_nLastError = " << m_nLastError << endl;
        TraceOut << " -->" << WinSockErrorText(m_nLastError) << endl;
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

int CDgramSocket::SendTo(const uint8_t* buffer, int length, const char* host, const char* service) {
    const uint16_t port = ServicePort(service);
    if (port == 0) {
        m_nLastError = static_cast<int16_t>(WSAGetLastError());
        return 2;
    }
    uint32_t address = SockInetAddr(host);
    if (address == INADDR_NONE && !SockHostAddress(host, address)) {
        m_nLastError = static_cast<int16_t>(WSAGetLastError());
        return 2;
    }
    CPacketPath path;
    path.remote = CNetAddress::Ipv4(reinterpret_cast<const uint8_t*>(&address), ntohs(port));
    return Send(length, buffer, &path);
}

int CDgramSocket::SendTo(const uint8_t* buffer, int length, const char* host, int port) {
    return SendTo(buffer, length, host, std::to_string(port).c_str());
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
        m_nLastError = kAddressFamilyNotSupported;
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
    if (gReceiving == this) {
        if (length >= 0 && length <= kMaxBatchedReply && gReplyCount < kMaxBurst) {
            HeldReply& r = gReplies[gReplyCount++];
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
        m_nLastError = static_cast<int16_t>(WSAGetLastError());
        if (m_nLastError != WSAEWOULDBLOCK) return 0;
        if (bDebug) TraceOut << "Blocking Write()" << endl;
    }
}

void CDgramSocket::EndBatch() {
    OnBatchHandled();
    SendQueuedReplies();
}

// In runs of the same socket, one sendmmsg(2) each.
void CDgramSocket::SendQueuedReplies() {
    int done = 0;
    while (done < gReplyCount && IsOpen()) {
        const int index = gReplies[done].socket;
        int run = 0;
        while (done + run < gReplyCount && gReplies[done + run].socket == index) {
            gOutgoing[run] = gReplies[done + run].datagram;
            ++run;
        }
        int sent = 0;
        while (sent < run && Socket(index) >= 0) {
            sent += SockSendBatch(Socket(index), gOutgoing + sent, run - sent);
            if (sent == run) break;
            m_nLastError = static_cast<int16_t>(WSAGetLastError());
            if (m_nLastError == WSAEWOULDBLOCK) {
                if (bDebug) TraceOut << "Blocking Write()" << endl;
            } else {
                ++sent;  // that reply is lost, as with a single send
            }
        }
        done += run;
    }
    gReplyCount = 0;
}

uint32_t CDgramSocket::KernelDrops() const {
    uint32_t drops = 0;
    for (const Listener& l : itsSockets) drops += l.drops;
    return drops;
}

void CDgramSocket::OnReadable(int index) {
    itsNext = index;
    // A readiness report for a pending socket error carries the error, as the
    // notification message of Windows Sockets does; taking it clears it.
    uint16_t error = static_cast<uint16_t>(SockTakeError(Socket(index)));
    OnWinSockEvent(static_cast<uint32_t>(Socket(index)), MakeEvent(FD_READ, error));
}

int CDgramSocket::OnWinSockEvent(uint32_t /*wParam*/, uint32_t lParam) {
    if ((lParam >> 16) != 0) return 0;
    if ((lParam & 0xFFFF) == FD_READ) return ReceiveData();
    return 0;
}

void CDgramSocket::TakeNext(uint32_t readable) {
    const int count = SocketCount();
    for (int step = 0; step < count; ++step) {
        const int i = (itsNext + step) % count;
        if (readable & (uint32_t{1} << i)) {
            itsNext = i;
            return;
        }
    }
}

int CDgramSocket::ReceiveData() {
    if (gInReceive) {
        if (bDebug) TraceOut << "ReceiveData: re-entry!!" << endl;
        return 0;
    }
    if (!IsOpen()) return 0;
    if (itsNext >= SocketCount()) itsNext = 0;
    unsigned long pending = 0;
    if (SockPending(Socket(itsNext), pending) != 0) return 0;
    gInReceive = true;
    CEventLoop* loop = itsLoop;
    EnableNotifications(false);

    gReceiving = this;
    for (int i = 0; i < kMaxBurst; ++i) {
        gBatch[i].buffer = gReceiveBuffers[i];
        gBatch[i].capacity = sizeof gReceiveBuffers[i];
    }
    int16_t reads = 0;
    while (pending != 0 && reads < kMaxBurst) {
        // Every take follows a poll that saw the socket readable (the
        // notification's, or the wait's), so whatever the loop's other
        // descriptors reported before these datagrams came is dealt with
        // first: a removed log directory, a reload.
        const int index = itsNext;
        int got = SockRecvBatch(Socket(index), gBatch, kMaxBurst - reads);
        if (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
            ++reads;
            if (bDebug) {
                m_nLastError = static_cast<int16_t>(WSAGetLastError());
                TraceOut << "Error in ReceiveData(): " << WinSockErrorText(m_nLastError) << endl;
            }
        }
        for (int i = 0; i < got && IsOpen(); ++i) {
            SockDatagram& d = gBatch[i];
            if (d.hasDrops) itsSockets[static_cast<size_t>(index)].drops = d.drops;
            if (d.length == 0) continue;  // carries nothing, as the pending count says
            ++reads;
            if (d.length < 0) {
                if (bDebug) {
                    m_nLastError = static_cast<int16_t>(d.error);
                    TraceOut << "Error in ReceiveData(): " << WinSockErrorText(m_nLastError)
                             << endl;
                }
            } else {
                CPacketPath& path = gPaths[i];
                path.remote = CNetAddress(d.from);
                path.local = CNetAddress(d.local.address);
                path.interfaceIndex = d.local.interfaceIndex;
                path.socket = index;
                OnReceive(static_cast<int>(d.length), d.buffer, &path);
            }
            // A batch can be long when the disk is slow: timers and signals
            // that fall due meanwhile are not kept waiting for its end, which
            // comes early so that they find no batch open.
            if (loop != nullptr && loop->Due() && IsOpen()) {
                EndBatch();
                PumpMessage();
            }
        }
        if (got > 0) EndBatch();
        if (!IsOpen()) break;  // closed while a datagram was handled
        pending = WaitForData(itsWaitSeconds);
    }
    if (bDebug) TraceOut << "consectutive reads = " << reads << endl;

    // The watchers may have gone with a Close inside the loop.
    if (loop != nullptr && itsLoop == loop) EnableNotifications(true);
    gReceiving = nullptr;
    gInReceive = false;
    return 0;
}

unsigned long CDgramSocket::WaitForData(int seconds) {
    unsigned long pending = 0;
    int64_t startSeconds = CEventLoop::MonotonicMs() / 1000;
    int64_t deadlineMs = (startSeconds + seconds) * 1000;
    int fds[kMaxSockets];
    for (;;) {
        const int count = SocketCount();
        for (int i = 0; i < count; ++i) fds[i] = itsSockets[i].fd;
        int64_t left = deadlineMs - CEventLoop::MonotonicMs();
        if (left < 0) left = 0;
        uint32_t readable = 0;
        if (theEventLoop == nullptr ||
            theEventLoop->RunOnePassWatching(static_cast<int>(left), fds, count, readable) ==
                CEventLoop::Pass::kQuit)
            break;
        if (!IsOpen()) break;
        // The burst loop only asks whether something is there; the poll has
        // just said so, and an exact count would cost a system call per
        // datagram. A zero-length datagram or an error is then taken by the
        // receive like any other. The socket after the last one read comes
        // first, so that a busy one does not keep the others waiting.
        if (readable != 0) {
            itsNext = (itsNext + 1) % SocketCount();
            TakeNext(readable);
            pending = 1;
            break;
        }
        bool failed = false;
        for (int i = 0; i < SocketCount() && pending == 0 && !failed; ++i) {
            failed = SockPending(itsSockets[i].fd, pending) != 0;
            if (pending != 0) itsNext = i;
        }
        if (failed || pending != 0) break;
        if (CEventLoop::MonotonicMs() / 1000 - startSeconds >= seconds) break;
    }
    return pending;
}

int CDgramSocket::PumpMessage() {
    if (theEventLoop == nullptr) return 0;
    return theEventLoop->RunOnePass(0) == CEventLoop::Pass::kQuit ? 1 : 0;
}

int CDgramSocket::OnReceive(int length, const uint8_t* buffer, const CPacketPath* source) {
    if (bDebug) {
        TraceOut << "Data Received (Len = " << static_cast<int32_t>(length) << ") from "
                 << source->remote << ", " << source->remote.Port() << endl;
        TraceOut << "   " << HexDump(buffer, length) << endl;
    }
    return 0;
}
