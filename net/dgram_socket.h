// CDgramSocket: a UDP endpoint whose readiness notifications are watchers on
// the event loop it is given, with a read handler that drains bursts and the
// send calls.
//
// One endpoint is one socket per local address it listens on: by default
// 0.0.0.0 and, where the kernel has IPv6, :: (an IPv6-only socket, so each
// family has its own). All of them share the port and the burst, which
// takes the datagrams of whichever socket has some. Every datagram is handed on with its
// CPacketPath, and Send answers it through the socket it came in on, from the address it was sent
// to.
//
// The loop must outlive the endpoint. The destructor
// removes the notifications but does not close the sockets: Close does, or
// the sockets session's Cleanup. The receive buffers and the datagrams'
// paths are shared by all objects: a datagram handed to
// OnReceive, and its path, are valid only during that call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/net_address.h"

class CEventLoop;

class CDgramSocket {
  public:
    static constexpr int kReceiveBufferSize = 4096;  // the largest RADIUS packet
    static constexpr int kReceiveQueueBytes = 4 * 1024 * 1024;
    static constexpr int kMaxBurst = 50;
    static constexpr int kBurstWaitSeconds = 2;
    // Replies up to this size sent from inside the receive loop leave
    // together once the datagrams taken with theirs are handled; a larger
    // one leaves at once, after those queued before it.
    static constexpr int kMaxBatchedReply = 256;
    static constexpr int kMaxSockets = 16;  // local addresses of one endpoint

    explicit CDgramSocket(CEventLoop& loop);
    virtual ~CDgramSocket();
    CDgramSocket(const CDgramSocket&) = delete;
    CDgramSocket& operator=(const CDgramSocket&) = delete;

    // The local addresses the next Open binds, their ports ignored (at most
    // kMaxSockets). Empty, the default: every address of both families, the
    // IPv6 one left out where the kernel has no IPv6 (Ipv6Missing).
    void SetLocalAddresses(std::vector<CNetAddress> addresses);

    // name: a decimal port or a service name; null opens without binding.
    // 0, 2 a sockets call failed (m_nLastError), 3 already open. A failure
    // leaves every socket of the endpoint closed.
    int Open(const char* name);
    int OpenPort(int port);  // 3 when port <= 0
    int Close();             // 3 when not open

    // To path->remote, through the socket numbered path->socket (or the
    // first of the remote's family), from path->local when it is known.
    // Always 0; a failure other than would-block stays in m_nLastError.
    int Send(int length, const uint8_t* buffer, const CPacketPath* path);

    // A readiness report of socket `index`, with the error the socket had
    // pending (0: none). An error is all it brings; otherwise what the
    // sockets hold is taken, a batch of up to kMaxBurst datagrams from each
    // in turn, each batch handled and answered before the next is taken,
    // and control goes back to the loop. The burst, counted in the debug
    // trace, ends after kMaxBurst datagrams, or when the wait passes
    // without another.
    void OnReadiness(int index, int pendingError);

    virtual int OnReceive(int length, const uint8_t* buffer, const CPacketPath* source);
    // Once the datagrams the receive loop took together are handled, before
    // the replies sent meanwhile leave together.
    virtual void OnBatchHandled() {}

    bool IsOpen() const { return !itsSockets.empty(); }
    int SocketCount() const { return static_cast<int>(itsSockets.size()); }
    int Socket(int index = 0) const;  // -1 when there is no such socket
    // The address socket `index` is bound to, with its port.
    CNetAddress LocalAddress(int index = 0) const;
    bool IsBound() const { return itsBound; }
    // Port the sockets are bound to, host order; 0 when unbound.
    uint16_t BoundPort() const { return LocalAddress().Port(); }
    // The last Open left the IPv6 "every address" out: no IPv6 in the kernel.
    bool Ipv6Missing() const { return itsIpv6Missing; }
    // The local address (with the port) whose socket the last Open could not
    // open or bind; none when that was not the failure.
    const CNetAddress& FailedAddress() const { return itsFailedAddress; }
    // The port the last Open was to bind, host order, also when it failed;
    // 0 when it got no port (the service is unknown, or no socket was made).
    uint16_t TriedPort() const { return itsTriedPort; }
    // How long a burst waits for a following datagram (2 for the collector;
    // 0: a burst ends with the datagrams that were there).
    void SetBurstWaitSeconds(int seconds) { itsWaitSeconds = seconds; }
    // Datagrams the kernel dropped on the sockets for want of room in their
    // receive queues since they were opened, as of the last ones received;
    // 0 where the kernel does not count them.
    uint32_t KernelDrops() const;
    // Shows the user why Open failed (the service is unknown, in quiet
    // mode). Null, the default: one line on standard error, "Korvalis: " and
    // the text.
    void SetMessageBox(std::function<void(const std::string& text)> show) {
        messageBox_ = std::move(show);
    }

    int16_t m_nLastError = 0;

  private:
    struct Listener {
        int fd;
        CNetAddress local;
        int watch;           // 0 when none
        uint32_t drops = 0;  // the kernel's count, as of the last datagram
    };

    void Reset();
    void ResetKeepingError();
    void StopNotifications();
    void OnReadable(int index);
    // One batch from socket `index`, handled, then its replies sent.
    void ReceiveBatch(int index);
    void ArmBurstTimer();
    void SetBurstTimer(int64_t ms);
    void EndBurst();  // writes the burst's count to the debug trace
    // Opens and binds (when `port` is given) one socket per local address;
    // false with m_nLastError set, leaving none open.
    bool OpenSockets(bool bind, uint16_t port);
    void SendQueuedReplies();
    // OnBatchHandled, then the held replies leave.
    void EndBatch();

    std::vector<CNetAddress> itsLocalAddresses;  // empty: both "every address" ones
    std::vector<Listener> itsSockets;
    bool itsBound = false;
    bool itsIpv6Missing = false;
    CNetAddress itsFailedAddress;
    CEventLoop& itsLoop;  // holds the watchers and the burst's timer
    struct Batch;
    std::unique_ptr<Batch> itsBatch;
    int itsWaitSeconds = kBurstWaitSeconds;
    int itsBurstReads = 0;       // datagrams of the burst so far
    int itsBurstTimer = 0;       // ends a burst that the wait passes in; 0: none
    int64_t itsBurstReadMs = 0;  // when the burst's last batch was read (monotonic)
    uint16_t itsTriedPort = 0;
    std::function<void(const std::string& text)> messageBox_;
};
