// CAcctSocket: the accounting endpoint. Every datagram goes to
// HandleDatagram, and replies leave through Send: from a successful Create
// until its destruction the endpoint is theReplySender. One exists for the
// life of the program, kept in theAcctSocket by the application.
#pragma once

#include "net/dgram_socket.h"
#include "radius/reply_sender.h"

class CAcctSocket : public CDgramSocket, public CReplySender {
  public:
    // `port` > 0 (the -p option) is opened instead of the service "radacct".
    explicit CAcctSocket(int port = 0) : itsPort(port) {}
    ~CAcctSocket() override;

    void SetPort(int port) { itsPort = port; }
    int Create();  // 0, or -1 with the status traced

    int OnReceive(int length, const uint8_t* buffer, const sockaddr_in* source) override;
    // A batch of datagrams is one batch of the logger's: its replies leave
    // once all its records are written (and synced, under SYNC EACH).
    void OnBatchStart() override;
    bool OnBatchHandled() override;
    int Send(int length, const uint8_t* buffer, const sockaddr_in* destination) override {
        return CDgramSocket::Send(length, buffer, destination);
    }

  private:
    int itsPort;
};

extern CAcctSocket* theAcctSocket;
