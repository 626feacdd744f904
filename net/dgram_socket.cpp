#include "net/dgram_socket.h"

#include <utility>

#include "common/trace.h"
#include "common/ui.h"
#include "net/winsock_errors.h"
#include "platform/event_loop.h"
#include "platform/sockets.h"

namespace {

uint8_t gReceiveBuffer[CDgramSocket::kReceiveBufferSize];
sockaddr_in gSourceAddress;
bool gInReceive = false;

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

void CDgramSocket::StopNotifications() {
    if (itsLoop != nullptr && itsWatch != 0) itsLoop->RemoveWatch(itsWatch);
    itsLoop = nullptr;
    itsWatch = 0;
}

void CDgramSocket::ResetKeepingError() {
    itsSocket = -1;
    itsAddress = {};
    itsBound = false;
}

void CDgramSocket::Reset() {
    ResetKeepingError();
    m_nLastError = 0;
}

int CDgramSocket::Open(const char* name) {
    if (IsOpen()) return 3;
    Reset();
    itsTriedPort = 0;
    int result = 0;
    int s = -1;
    if (theEventLoop == nullptr) {
        result = 1;
    } else {
        if (bDebug) TraceOut << "hidden window created" << endl;
        s = SockOpenDgram();
        if (s == INVALID_SOCKET) {
            m_nLastError = static_cast<int16_t>(WSAGetLastError());
            result = 2;
        }
    }
    if (result == 0) {
        if (bDebug) TraceOut << "socket created" << endl;
        // Bursts from many access servers at once outgrow the default queue,
        // and the kernel drops what does not fit before we can read it.
        SockSetReceiveBuffer(s, kReceiveQueueBytes);
        if (name != nullptr) {
            itsBound = true;
            itsAddress.sin_family = AF_INET;
            itsAddress.sin_port = LeadingPort(name);
            if (itsAddress.sin_port == 0 && !SockServicePort(name, "udp", itsAddress.sin_port)) {
                m_nLastError = static_cast<int16_t>(WSAGetLastError());
                if (!bVerbose && !bDebug) {
                    std::string text = kNoServiceText;
                    text.replace(text.find("%1"), 2, name);
                    ShowMessageBox(text);
                }
                result = 2;
            }
            if (result == 0) {
                itsTriedPort = ntohs(itsAddress.sin_port);
                itsAddress.sin_addr.s_addr = htonl(INADDR_ANY);
                if (SockBind(s, itsAddress) != 0) {
                    m_nLastError = static_cast<int16_t>(WSAGetLastError());
                    result = 2;
                }
            }
            if (result != 0) SockClose(s);
        }
    }
    if (result == 0) {
        if (bDebug) TraceOut << "socket bound to " << static_cast<uint16_t>(BoundPort()) << endl;
        itsSocket = s;
        itsLoop = theEventLoop;
        itsWatch = itsLoop->AddWatch(s, [this] { OnReadable(); });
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
    SockClose(itsSocket);
    Reset();
    StopNotifications();
    return 0;
}

int CDgramSocket::SendTo(const uint8_t* buffer, int length, const char* host, const char* service) {
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = LeadingPort(service);
    if (to.sin_port == 0 && !SockServicePort(service, "udp", to.sin_port)) {
        m_nLastError = static_cast<int16_t>(WSAGetLastError());
        return 2;
    }
    to.sin_addr.s_addr = SockInetAddr(host);
    if (to.sin_addr.s_addr == INADDR_NONE && !SockHostAddress(host, to.sin_addr.s_addr)) {
        m_nLastError = static_cast<int16_t>(WSAGetLastError());
        return 2;
    }
    return Send(length, buffer, &to);
}

int CDgramSocket::SendTo(const uint8_t* buffer, int length, const char* host, int port) {
    return SendTo(buffer, length, host, std::to_string(port).c_str());
}

int CDgramSocket::Send(int length, const uint8_t* buffer, const sockaddr_in* destination) {
    for (;;) {
        if (SockSendTo(itsSocket, buffer, static_cast<size_t>(length), *destination) >= 0) return 0;
        m_nLastError = static_cast<int16_t>(WSAGetLastError());
        if (m_nLastError != WSAEWOULDBLOCK) return 0;
        if (bDebug) TraceOut << "Blocking Write()" << endl;
    }
}

void CDgramSocket::OnReadable() {
    // A readiness report for a pending socket error carries the error, as the
    // notification message of Windows Sockets does; taking it clears it.
    uint16_t error = static_cast<uint16_t>(SockTakeError(itsSocket));
    OnWinSockEvent(static_cast<uint32_t>(itsSocket), MakeEvent(FD_READ, error));
}

int CDgramSocket::OnWinSockEvent(uint32_t /*wParam*/, uint32_t lParam) {
    if ((lParam >> 16) != 0) return 0;
    if ((lParam & 0xFFFF) == FD_READ) return ReceiveData();
    return 0;
}

int CDgramSocket::ReceiveData() {
    if (gInReceive) {
        if (bDebug) TraceOut << "ReceiveData: re-entry!!" << endl;
        return 0;
    }
    unsigned long pending = 0;
    if (SockPending(itsSocket, pending) != 0) return 0;
    gInReceive = true;
    CEventLoop* loop = itsLoop;
    int watch = itsWatch;
    if (loop != nullptr) loop->EnableWatch(watch, false);

    int16_t reads = 0;
    while (pending != 0 && reads < kMaxBurst) {
        ++reads;
        ssize_t n = SockRecvFrom(itsSocket, gReceiveBuffer, sizeof gReceiveBuffer, &gSourceAddress);
        if (n < 0) {
            if (bDebug) {
                m_nLastError = static_cast<int16_t>(WSAGetLastError());
                TraceOut << "Error in ReceiveData(): " << WinSockErrorText(m_nLastError) << endl;
            }
        } else {
            OnReceive(static_cast<int>(n), gReceiveBuffer, &gSourceAddress);
        }
        if (!IsOpen()) break;  // closed while the datagram was handled
        pending = WaitForData(itsWaitSeconds);
    }
    if (bDebug) TraceOut << "consectutive reads = " << reads << endl;

    // The watcher may have gone with a Close inside the loop.
    if (loop != nullptr && itsWatch == watch) loop->EnableWatch(watch, true);
    gInReceive = false;
    return 0;
}

unsigned long CDgramSocket::WaitForData(int seconds) {
    unsigned long pending = 0;
    int64_t startSeconds = CEventLoop::MonotonicMs() / 1000;
    int64_t deadlineMs = (startSeconds + seconds) * 1000;
    for (;;) {
        int64_t left = deadlineMs - CEventLoop::MonotonicMs();
        if (left < 0) left = 0;
        bool readable = false;
        if (theEventLoop == nullptr ||
            theEventLoop->RunOnePassWatching(static_cast<int>(left), itsSocket, readable) ==
                CEventLoop::Pass::kQuit)
            break;
        if (!IsOpen()) break;
        // The burst loop only asks whether something is there; the poll has
        // just said so, and an exact count would cost a system call per
        // datagram. A zero-length datagram or an error is then taken by the
        // receive like any other.
        if (readable) {
            pending = 1;
            break;
        }
        if (SockPending(itsSocket, pending) != 0 || pending != 0) break;
        if (CEventLoop::MonotonicMs() / 1000 - startSeconds >= seconds) break;
    }
    return pending;
}

int CDgramSocket::PumpMessage() {
    if (theEventLoop == nullptr) return 0;
    return theEventLoop->RunOnePass(0) == CEventLoop::Pass::kQuit ? 1 : 0;
}

int CDgramSocket::OnReceive(int length, const uint8_t* buffer, const sockaddr_in* source) {
    if (bDebug) {
        TraceOut << "Data Received (Len = " << static_cast<int32_t>(length) << ") from "
                 << SockInetNtoa(source->sin_addr) << ", "
                 << static_cast<uint16_t>(ntohs(source->sin_port)) << endl;
        TraceOut << "   " << HexDump(buffer, length) << endl;
    }
    return 0;
}
