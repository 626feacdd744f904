/*
 * Opens the accounting UDP endpoint and passes what arrives to the collector. Create must succeed
 * before the event loop delivers anything; the base class then calls OnReceive for each datagram
 * of a batch and OnBatchHandled once after them. Replies sent during the batch are held by the
 * base until that last call returns.
 */
#include "net/acct_socket.h"

#include <string>
#include <utility>

#include "common/trace.h"
#include "logging/collector.h"
#include "platform/sockets.h"
#include "radius/counters.h"
#include "radius/intake.h"

CAcctSocket::CAcctSocket(CEventLoop& loop, CCollector& collector, CCounterSet& counters, int port,
                         std::vector<CNetAddress> listen)
    : CDgramSocket(loop), itsCollector(collector), itsCounters(counters), itsPort(port) {
    // Must precede Create, since Open reads the list; an empty one means the IPv4 and IPv6
    // wildcards.
    SetLocalAddresses(std::move(listen));
}

CAcctSocket::~CAcctSocket() = default;

int CAcctSocket::Create() {
    int nStatus = itsPort > 0 ? Open(std::to_string(itsPort).c_str()) : Open("radacct");
    if (nStatus != 0) {
        // Taken before anything else can fail and record its own cause.
        const char* why = nStatus == 2 ? SockLastErrorText() : "no event loop";
        TraceOut << "Socket creation failed: nStatus = " << static_cast<int32_t>(nStatus)
                 << asFailure << endl;
        // The start-up message cannot say which port or why; this line does.
        TraceOut << "Cannot open UDP port ";
        // TriedPort is 0 when the service lookup found nothing, so only the name can be reported.
        if (itsPort > 0 || TriedPort() != 0)
            TraceOut << static_cast<uint16_t>(itsPort > 0 ? itsPort : TriedPort());
        else
            TraceOut << "of service radacct";
        const CNetAddress& failed = FailedAddress();
        if (failed.IsSpecified() && !failed.IsAny()) TraceOut << " on " << failed;
        TraceOut << ": " << why << asFailure << endl;
        return -1;
    }
    if (Ipv6Missing()) TraceOut << "IPv6 is not available: receiving on IPv4 only" << endl;
    TraceOut << "Socket created (" << static_cast<uint16_t>(BoundPort()) << ")" << endl;
    return 0;
}

int CAcctSocket::OnReceive(int length, const uint8_t* buffer, const CPacketPath* source) {
    CRequestOrigin origin;
    // Points into batch storage that the next batch overwrites.
    origin.source = source;
    origin.replies = this;
    itsCollector.Handle(buffer, length, origin);
    return 0;
}

void CAcctSocket::OnBatchHandled() {
    // The kernel counts what it drops; the count comes with every datagram.
    itsCounters.Total().value[kCountKernelDrops] = KernelDrops();
    // Held replies leave only after this returns, so none precedes the commit.
    itsCollector.Commit();
}
