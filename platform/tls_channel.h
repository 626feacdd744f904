// TLS on accepted stream sockets, behind a small interface, so connection
// logic runs with a fake in tests and the TLS library is linked only by the
// program (tls/ holds the GnuTLS implementation).
//
// Every call returns at once: a call that would block says which readiness
// of the socket it waits for (kWantRead, kWantWrite), and is called again
// when the socket has it. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the client's certificate says about who it is, once its chain was
// verified in a successful handshake; empty before and after a failed one.
struct CTlsPeer {
    std::vector<std::string> dnsNames;              // subjectAltName dNSName, in order
    std::vector<std::vector<uint8_t>> ipAddresses;  // subjectAltName iPAddress: 4 or 16 octets
    std::string commonName;                         // the subject's first CN, or ""
};

class CTlsChannel {
  public:
    enum class Status { kOk, kWantRead, kWantWrite, kClosed, kFailed };

    virtual ~CTlsChannel() = default;

    // kOk once the handshake is complete and the client's certificate chains
    // to the trusted CA; kFailed with ErrorText() otherwise. Each call does a
    // bounded amount of work: kWantRead may come while the socket still has
    // octets for it.
    virtual Status Handshake() = 0;
    // kOk with `got` octets, 0 after a record that carried none (the caller
    // counts it as a read all the same); kClosed when the peer ended the
    // stream; kFailed, among others, for a warning alert other than
    // close_notify. Each call is one round of the TLS library.
    virtual Status Receive(uint8_t* buffer, size_t room, size_t& got) = 0;
    // True when octets already decrypted wait inside the channel: the socket
    // will not become readable for them.
    virtual bool HasBuffered() const = 0;
    // kOk with `sent` octets taken (possibly fewer than `length`). After
    // kWantWrite, the next call must pass the same octets again first.
    virtual Status Send(const uint8_t* data, size_t length, size_t& sent) = 0;
    // Tells the peer the stream ends, without waiting for anything.
    virtual void Shutdown() = 0;
    // Tells the peer it is not allowed in, without waiting for anything.
    virtual void Refuse() = 0;

    virtual const CTlsPeer& Peer() const = 0;
    // Why the last call failed, as one line of text.
    virtual std::string ErrorText() const = 0;
    // The negotiated protocol, such as "TLS1.3"; "" before the handshake.
    virtual std::string Protocol() const = 0;
};

class CTlsServer {
  public:
    virtual ~CTlsServer() = default;
    // A server-side channel over the connected, non-blocking socket `fd`,
    // which stays the caller's to close (after the channel is gone); null when
    // the library cannot make one (ErrorText() tells why).
    virtual std::unique_ptr<CTlsChannel> NewChannel(int fd) = 0;
    virtual std::string ErrorText() const = 0;
};
