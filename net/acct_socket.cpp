#include "net/acct_socket.h"

#include <string>
#include <utility>

#include "common/trace.h"
#include "radius/intake.h"

CAcctSocket* theAcctSocket = nullptr;

CAcctSocket::CAcctSocket(int port, std::vector<CNetAddress> listen) : itsPort(port) {
    SetLocalAddresses(std::move(listen));
}

CAcctSocket::~CAcctSocket() {
    if (theReplySender == this) theReplySender = nullptr;
}

int CAcctSocket::Create() {
    int nStatus = itsPort > 0 ? Open(std::to_string(itsPort).c_str()) : Open("radacct");
    if (nStatus != 0) {
        TraceOut << "Socket creation failed: nStatus = " << static_cast<int32_t>(nStatus) << endl;
        return -1;
    }
    if (Ipv6Missing()) TraceOut << "IPv6 is not available: receiving on IPv4 only" << endl;
    TraceOut << "Socket created (" << static_cast<uint16_t>(BoundPort()) << ")" << endl;
    theReplySender = this;
    return 0;
}

int CAcctSocket::OnReceive(int length, const uint8_t* buffer, const CPacketPath* source) {
    HandleDatagram(buffer, length, source);
    return 0;
}
