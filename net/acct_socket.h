// CAcctSocket: the accounting endpoint. Every datagram goes to the
// collector, and its reply leaves through Send, back the way its request
// came. The application owns the one it receives on.
#pragma once

#include <vector>

#include "common/net_address.h"
#include "net/dgram_socket.h"
#include "radius/reply_sender.h"

class CCollector;
class CCounterSet;

class CAcctSocket : public CDgramSocket, public CReplySender {
  public:
    // `port` > 0 (the -p option) is opened instead of the service "radacct";
    // `listen` (the --listen options) instead of every local address.
    // `loop` and `collector` must outlive the endpoint; so must `counters`,
    // which take the kernel's drop count.
    CAcctSocket(CEventLoop& loop, CCollector& collector, CCounterSet& counters, int port = 0,
                std::vector<CNetAddress> listen = {});
    ~CAcctSocket() override;

    void SetPort(int port) { itsPort = port; }
    // 0, or -1 with the status traced. Whatever the number of sockets, one
    // "Socket created (" port ")" line.
    int Create();

    int OnReceive(int length, const uint8_t* buffer, const CPacketPath* source) override;
    // A batch of datagrams is one batch of the collector's: its replies
    // leave once all its records are written (and synced, under SYNC EACH).
    void OnBatchHandled() override;
    int Send(int length, const uint8_t* buffer, const CPacketPath* path) override {
        return CDgramSocket::Send(length, buffer, path);
    }

  private:
    CCollector& itsCollector;
    CCounterSet& itsCounters;
    int itsPort;
};
