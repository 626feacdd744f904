// Where Accounting-Responses leave: the accounting endpoint and each RadSec
// connection implement it; tests record.
#pragma once

#include <cstdint>

struct CPacketPath;

class CReplySender {
  public:
    virtual ~CReplySender() = default;
    // Sends the reply to a request that came along `path`: to its sender,
    // from the address it was sent to.
    virtual int Send(int length, const uint8_t* buffer, const CPacketPath* path) = 0;
};
