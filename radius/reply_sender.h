// Where Accounting-Responses leave. The accounting endpoint implements it and
// installs itself in theReplySender; tests record. While it is null, replies
// are dropped.
#pragma once

#include <netinet/in.h>

#include <cstdint>

class CReplySender {
  public:
    virtual ~CReplySender() = default;
    virtual int Send(int length, const uint8_t* buffer, const sockaddr_in* destination) = 0;
};

extern CReplySender* theReplySender;
