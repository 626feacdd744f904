// A blocking RadSec client for tests, on GnuTLS: connects to a loopback
// port, shows a client certificate, and sends and receives raw octets, so a
// test can cut a packet in half or close without a goodbye. Every wait is
// bounded by the timeout given to Connect.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TlsClient {
  public:
    TlsClient();
    ~TlsClient();
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    // Trusts `caFile` for the server and shows `certFile`/`keyFile` (PEM).
    // False with Error() set when the connection or the handshake fails.
    bool Connect(int port, const std::string& caFile, const std::string& certFile,
                 const std::string& keyFile, int timeoutMs = 5000);
    // The protocols the next Connect offers (a GnuTLS priority string); the
    // library's default without it.
    void SetPriority(const std::string& priority) { priority_ = priority; }
    bool Send(const std::vector<uint8_t>& octets);
    // Sends warning alerts (user_canceled) until `limit` went or the server
    // ended the connection; how many went.
    int SendWarningAlerts(int limit);
    // One alert of `level` (1 warning, 2 fatal) and `description`, which
    // may be one TLS does not know.
    bool SendAlert(int level, int description);
    // Exactly `count` octets; false when the stream ended or the time ran out first.
    bool Receive(std::vector<uint8_t>& octets, size_t count);
    // True when the server ends the stream (waiting at most the timeout).
    bool WaitForEnd();
    // Closes the socket at once: no TLS goodbye.
    void Cut();
    const std::string& Error() const { return error_; }

  private:
    struct Impl;
    Impl* impl_;
    std::string priority_;
    std::string error_;
};
