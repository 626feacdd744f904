// CRadsecListener: RADIUS over TLS (RadSec). Accepts TCP connections,
// runs their TLS handshakes, admits the clients whose certificate matches
// the RadSec client list, and cuts the requests out of each stream, all on
// the event loop's thread: every socket is non-blocking and driven by its
// own watcher. Each request goes to the same collector as a datagram, with
// the connection's client (shared secret "radsec"), and its reply leaves on
// the connection it came in on.
//
// A connection is closed when its peer ends it, when nothing arrived on it
// for the idle time, or when its stream cannot be framed (a Length outside
// 20..4096). Past the connection limit new connections are accepted and
// closed at once. Connections still in the handshake have limits of their
// own, so that hosts without a certificate cannot keep clients out: a few
// from one address, a few dozen in all (the oldest gives way to a new one),
// and a short time to finish. The loop, the TLS server and the client list must outlive
// the listener, and so must the collector. Not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/net_address.h"

class CCollector;
class CEventLoop;
class CRadsecPeers;
class CTlsServer;
class CClock;

struct CRadsecOptions {
    CNetAddress address;  // where to listen, with the port
    int idleSeconds = 120;
    int maxConnections = 256;
};

class CRadsecListener {
  public:
    static constexpr uint16_t kDefaultPort = 2083;
    static constexpr int kMaxHandshakes = 32;
    static constexpr int kHandshakesPerAddress = 4;
    static constexpr int kHandshakeSeconds = 10;

    // "ADDRESS", "ADDRESS:PORT" or "[IPV6]:PORT" (a bare IPv6 address takes
    // the default port too), numeric addresses only, as --radsec-listen
    // gives it; port 0 lets the system choose. False for anything else or a
    // port above 65535.
    static bool ParseAddress(const std::string& text, CNetAddress& out);

    // The idle and handshake limits are measured on `clock`'s monotonic
    // milliseconds. Everything handed in must outlive the listener.
    CRadsecListener(CEventLoop& loop, CTlsServer& tls, const CRadsecPeers& peers,
                    CCollector& collector, CClock& clock, const CRadsecOptions& options);
    ~CRadsecListener();  // closes every connection and the listening socket
    CRadsecListener(const CRadsecListener&) = delete;
    CRadsecListener& operator=(const CRadsecListener&) = delete;

    // Starts listening: 0, or -1 with the reason traced.
    int Open();
    uint16_t Port() const;  // the bound port, host order; 0 when not open
    int Connections() const { return static_cast<int>(connections_.size()); }
    int Admitted() const { return admitted_; }  // the connections past the handshake

    // Closes the connections idle for the idle time or longer, and those
    // whose handshake took too long; the listener's timer calls it every
    // second.
    void CloseIdle();

  private:
    class Connection;

    void OnAcceptable();
    void OnConnectionEvent(Connection* connection);
    void Remove(Connection* connection);

    CEventLoop& loop_;
    CTlsServer& tls_;
    const CRadsecPeers& peers_;
    CCollector& collector_;
    CClock& clock_;
    CRadsecOptions options_;
    int socket_ = -1;
    int watch_ = 0;
    int timer_ = 0;
    bool acceptPaused_ = false;  // out of descriptors: resumed by the next tick
    int admitted_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;
};
