/*
 * Accepts TCP connections, takes each one through a TLS handshake and a client check, then cuts
 * RADIUS requests out of its stream and sends the replies back over it. The event loop calls
 * OnAcceptable for the listening socket, OnConnectionEvent for a connection's socket and CloseIdle
 * on a timer. A Connection does the TLS and framing work but only marks itself closed; the
 * listener then destroys it through Remove, which also keeps the admitted count right. Requests go
 * to the collector, whose replies come back through Connection::Send into a queue that Flush
 * empties after the batch is committed.
 */
#include "net/radsec_listener.h"

#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "common/net_address.h"
#include "common/trace.h"
#include "logging/collector.h"
#include "platform/event_loop.h"
#include "platform/stream_sockets.h"
#include "platform/system.h"
#include "platform/tls_channel.h"
#include "radius/intake.h"
#include "radius/radsec_peers.h"
#include "radius/reply_sender.h"
#include "radius/stream_framer.h"

namespace {

constexpr int kBacklog = 128;
// Bounds one readiness report, so that a rush of new connections cannot hold the loop's thread
// while admitted peers wait.
constexpr int kAcceptsPerEvent = 64;
// Reads per readiness report before the other sockets get their turn; the
// record the library holds decrypted is always finished first, as the
// socket will not report it.
constexpr int kReadsPerEvent = 16;
// Replies not yet taken by a peer that stopped reading: past this, its
// requests wait in the socket until the replies are gone.
constexpr size_t kPendingReplyLimit = 64 * 1024;

// Decimal digits only: a sign, a space or an empty text fails, and `port` is written only on
// success. The cap of five characters keeps the sum at 99999 or less, so it cannot overflow before
// the range check; "65536" passes the loop and fails there.
bool ParsePort(const std::string& text, uint16_t& port) {
    if (text.empty() || text.size() > 5) return false;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

// One accepted socket with its TLS channel, from handshake to close. It owns the descriptor from
// construction on, and serves as the reply sender of its own requests. It moves one way:
// handshaking (neither flag set), admitted (open_), closed (closed_). open_ stays set after
// closing, because the listener's Remove reads it to decide whether the connection was counted.
class CRadsecListener::Connection : public CReplySender {
  public:
    Connection(int fd, const CNetAddress& peer, std::unique_ptr<CTlsChannel> channel,
               CCollector& collector, CClock& clock)
        : collector_(collector),
          clock_(clock),
          fd_(fd),
          peerText_(peer.TextWithPort()),
          channel_(std::move(channel)),
          acceptedMs_(clock.MonotonicMs()),
          lastActivityMs_(acceptedMs_) {
        source_.remote = peer;
    }
    ~Connection() override {
        // The channel was made on this descriptor, so it goes first, while the number still
        // belongs to this connection; once closed, the system may give the same number to another
        // socket.
        channel_.reset();
        StreamClose(fd_);
    }

    int Fd() const { return fd_; }
    void SetWatch(int watch) { watch_ = watch; }
    int Watch() const { return watch_; }
    bool Closed() const { return closed_; }
    bool Admitted() const { return open_; }
    const CNetAddress& Remote() const { return source_.remote; }
    int64_t AcceptedMs() const { return acceptedMs_; }
    int64_t LastActivityMs() const { return lastActivityMs_; }

    // Drives the connection after its socket reported readiness; returns the
    // readiness to wait for next (CEventLoop::Interest), 0 once closed.
    // `room`: whether a client may be admitted now.
    unsigned OnEvent(const CRadsecPeers& peers, bool room, int admitted) {
        // Handshake calls back into OnEvent once it has set open_, so the recursion is one level
        // deep.
        if (!open_) return Handshake(peers, room, admitted);
        // Older replies go first: what they free decides whether the loop below may read at all.
        if (!Flush()) return 0;
        // Octets the channel holds decrypted are read on as soon as the
        // replies make room: the socket will not report them.
        while (PendingReplies() <= kPendingReplyLimit) {
            if (!ReadRequests() || !Flush()) return 0;
            // Leaves the loop when the rest will be reported by the socket, or when reading must
            // wait until the library can write. It goes round again when ReadRequests stopped at
            // the reply limit with decrypted octets left and Flush has since made room; if Flush
            // made none, the loop condition ends it and Interest waits for writability.
            if (!channel_->HasBuffered() || wantWriteToRead_) break;
        }
        return Interest();
    }

    // Needs no flush: requests are read only after admission, so no reply can be queued yet.
    void AbandonHandshake(const std::string& reason) {
        Trace() << "failed in the TLS handshake: " << reason << asWarning << endl;
        closed_ = true;
    }

    void CloseIdle(int seconds) {
        if (bVerbose)
            Trace() << "closed after " << static_cast<int32_t>(seconds) << " idle seconds" << endl;
        Close();
    }

    // Only queues the reply; Flush sends it later, so a reply produced while a batch is being
    // handled stays here until the batch is committed. The path is not needed, as the stream leads
    // to a single peer. Replies for a closed connection are dropped.
    int Send(int length, const uint8_t* buffer, const CPacketPath* /*path*/) override {
        if (closed_ || length <= 0) return 0;
        replies_.insert(replies_.end(), buffer, buffer + length);
        return 0;
    }

  private:
    CTraceStream& Trace() {
        TraceOut << "RadSec connection from " << peerText_;
        if (!name_.empty()) TraceOut << " (" << name_ << ")";
        return TraceOut << " ";
    }

    // The replies of requests already recorded go out if the socket takes
    // them now; a peer that is gone or does not read sends its requests again.
    void Close() {
        if (closed_) return;
        Flush();
        // Flush may have failed and closed the connection through Fail; a channel in that state
        // must not be shut down as if it still worked.
        if (closed_) return;
        channel_->Shutdown();
        closed_ = true;
    }

    // For errors of the channel itself: it sets the flag without Flush or Shutdown, since the
    // channel can no longer carry anything. The 0 it returns is the "closed" interest, so handlers
    // can return the call directly.
    unsigned Fail(const char* what) {
        Trace() << what << ": " << channel_->ErrorText() << asWarning << endl;
        closed_ = true;
        return 0;
    }

    // Advances the handshake by one step and reports which readiness the library needs for the
    // next. When it completes, the peer must pass two checks, the client list and then the room
    // left, before open_ is set; a refused peer has none of its requests read.
    unsigned Handshake(const CRadsecPeers& peers, bool room, int admitted) {
        switch (channel_->Handshake()) {
            case CTlsChannel::Status::kOk:
                break;
            case CTlsChannel::Status::kWantRead:
                return CEventLoop::kReadable;
            case CTlsChannel::Status::kWantWrite:
                return CEventLoop::kWritable;
            default:
                return Fail("failed in the TLS handshake");
        }
        // Set before the lookup, so that a refusal's trace line already names the certificate.
        name_ = CertificateName(channel_->Peer());
        client_ = peers.Find(channel_->Peer(), source_.remote, &matchedName_);
        if (client_ == nullptr) {
            Trace() << "refused: not in radsec.dat" << asWarning << endl;
            channel_->Refuse();
            closed_ = true;
            return 0;
        }
        // Checked again here although OnAcceptable did so: several handshakes can run for the same
        // last place. With a limit of 256 and 255 admitted, two may be under way; the first to
        // finish is admitted and the second is refused here.
        if (!room) {
            Trace() << "refused: " << static_cast<int32_t>(admitted) << " connections open"
                    << asWarning << endl;
            channel_->Refuse();
            closed_ = true;
            return 0;
        }
        open_ = true;
        // The idle time starts anew at admission, so time spent on the handshake does not count
        // against it.
        lastActivityMs_ = clock_.MonotonicMs();
        if (bVerbose) Trace() << "opened, " << channel_->Protocol() << endl;
        // Requests may have come with the end of the handshake.
        return OnEvent(peers, room, admitted);
    }

    // False once the connection is closed.
    bool ReadRequests() {
        CRequestOrigin origin;
        origin.source = &source_;
        origin.client = client_;
        origin.replies = this;
        origin.clientName = matchedName_;
        for (int reads = 0; reads < kReadsPerEvent || channel_->HasBuffered(); ++reads) {
            // Tested before each read, not for each reply, so the queue can pass the limit by the
            // replies of one read. At exactly 65536 pending octets it still reads; at 65537 it
            // stops.
            if (PendingReplies() > kPendingReplyLimit) return true;
            size_t room = 0;
            uint8_t* space = framer_.Space(room);
            size_t got = 0;
            switch (channel_->Receive(space, room, got)) {
                case CTlsChannel::Status::kOk:
                    break;
                case CTlsChannel::Status::kWantRead:
                    // The library waits for input again, so Interest may go back to asking for
                    // readability.
                    wantWriteToRead_ = false;
                    return true;
                case CTlsChannel::Status::kWantWrite:
                    wantWriteToRead_ = true;
                    return true;
                case CTlsChannel::Status::kClosed:
                    // Octets left in the framer are the start of a request whose end will not
                    // come; they are traced and dropped.
                    if (framer_.Buffered() != 0)
                        Trace() << "cut in the middle of a packet" << asWarning << endl;
                    else if (bVerbose)
                        Trace() << "closed by the peer" << endl;
                    // Replies to requests read earlier in this call are still queued, and OnEvent
                    // will not flush after a false return, so Close gives them their last chance.
                    Close();
                    return false;
                default:
                    Fail("failed");
                    return false;
            }
            if (got == 0) continue;
            framer_.Commit(got);
            // Only received octets count as activity, not replies sent. A peer that stops taking
            // replies is no longer read past the limit, and so runs into the idle time as well.
            lastActivityMs_ = clock_.MonotonicMs();
            const uint8_t* packet = nullptr;
            int length = 0;
            CStreamFramer::Result result;
            // The requests of one read are one batch: with SYNC EACH their
            // records reach the disk together, and none is answered before.
            while ((result = framer_.Next(packet, length)) == CStreamFramer::Result::kPacket)
                collector_.Handle(packet, length, origin);
            collector_.Commit();
            // Tested after the commit, so the valid requests ahead of the bad length are recorded
            // and Close can still send their replies. Nothing after it can be used, as the start
            // of the next packet is unknown.
            if (result == CStreamFramer::Result::kBadLength) {
                Trace() << "closed: invalid packet length " << static_cast<int32_t>(length)
                        << asWarning << endl;
                Close();
                return false;
            }
        }
        return true;
    }

    size_t PendingReplies() const { return replies_.size() - repliesSent_; }

    // Sends what the channel takes of the replies; false once closed.
    bool Flush() {
        while (PendingReplies() != 0) {
            size_t sent = 0;
            CTlsChannel::Status status =
                channel_->Send(replies_.data() + repliesSent_, PendingReplies(), sent);
            if (status == CTlsChannel::Status::kOk) {
                repliesSent_ += sent;
                continue;
            }
            if (status == CTlsChannel::Status::kWantWrite ||
                status == CTlsChannel::Status::kWantRead)
                return true;
            Fail("failed");
            return false;
        }
        replies_.clear();
        repliesSent_ = 0;
        return true;
    }

    // An open connection gets at least one kind of readiness, which leaves 0 to mean closed. With
    // nothing queued it waits to read; with 1000 octets queued, for both; with 70000, only to
    // write, which holds back the peer's further requests.
    unsigned Interest() const {
        unsigned interest = 0;
        if (PendingReplies() != 0 || wantWriteToRead_) interest |= CEventLoop::kWritable;
        if (PendingReplies() <= kPendingReplyLimit && !wantWriteToRead_)
            interest |= CEventLoop::kReadable;
        return interest;
    }

    CCollector& collector_;
    CClock& clock_;
    int fd_;
    // Given by the listener after construction, since the watcher's callback needs the finished
    // object's address.
    int watch_ = 0;
    std::string peerText_;
    CPacketPath source_;  // the peer, as the intake and the duplicate cache know it
    std::unique_ptr<CTlsChannel> channel_;
    std::string name_;         // the certificate's name, for the trace
    std::string matchedName_;  // the name of it that radsec.dat admitted
    const CClient* client_ = nullptr;
    bool open_ = false;
    bool closed_ = false;
    bool wantWriteToRead_ = false;  // the library must send before it can read on
    // Must stay declared before lastActivityMs_, whose initializer reads it; members are
    // initialized in order of declaration.
    int64_t acceptedMs_;
    int64_t lastActivityMs_;
    CStreamFramer framer_;
    std::vector<uint8_t> replies_;
    // Octets at the front of replies_ that the channel has already taken; at most replies_.size(),
    // or PendingReplies would wrap around.
    size_t repliesSent_ = 0;
};

CRadsecListener::CRadsecListener(CEventLoop& loop, CTlsServer& tls, const CRadsecPeers& peers,
                                 CCollector& collector, CClock& clock,
                                 const CRadsecOptions& options)
    : loop_(loop),
      tls_(tls),
      peers_(peers),
      collector_(collector),
      clock_(clock),
      options_(options) {}

// Watchers go before the connections, because their callbacks hold plain pointers to them and the
// descriptors are closed with them.
CRadsecListener::~CRadsecListener() {
    for (std::unique_ptr<Connection>& c : connections_) loop_.RemoveWatch(c->Watch());
    connections_.clear();
    if (timer_ != 0) loop_.RemoveTimer(timer_);
    if (watch_ != 0) loop_.RemoveWatch(watch_);
    StreamClose(socket_);
}

// Separates host and port, then leaves the host to CNetAddress::Parse. `out` is untouched on
// failure.
bool CRadsecListener::ParseAddress(const std::string& text, CNetAddress& out) {
    std::string host = text;
    uint16_t port = kDefaultPort;
    const size_t colon = text.rfind(':');
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) return false;
        // The host keeps its brackets: "[::1]:1812" gives "[::1]" and the rest ":1812". An empty
        // rest keeps the default port, while a lone ":" fails in ParsePort.
        host = text.substr(0, close + 1);
        const std::string rest = text.substr(close + 1);
        if (!rest.empty() && (rest[0] != ':' || !ParsePort(rest.substr(1), port))) return false;
    } else if (colon != std::string::npos && text.find(':') == colon) {
        host = text.substr(0, colon);  // IPv4 with a port; more colons: a bare IPv6 address
        if (!ParsePort(text.substr(colon + 1), port)) return false;
    }
    CNetAddress address;
    if (!CNetAddress::Parse(host, address)) return false;
    address.SetPort(port);
    out = address;
    return true;
}

// On failure neither watcher nor timer exists, and Port gives 0.
int CRadsecListener::Open() {
    const std::string where = options_.address.TextWithPort();
    socket_ = StreamListen(options_.address.Raw(), kBacklog);
    if (socket_ < 0) {
        TraceOut << "RadSec listener on " << where << " failed: " << std::strerror(errno)
                 << asFailure << endl;
        return -1;
    }
    watch_ = loop_.AddWatch(socket_, [this] { OnAcceptable(); });
    timer_ = loop_.AddTimer(1000, [this] { CloseIdle(); });
    // Asks the socket for its address, so that with port 0 the trace shows the port the system
    // chose; the configured text is the fallback.
    SockAddress bound;
    TraceOut << "RadSec listening on "
             << (StreamLocalAddress(socket_, bound) ? CNetAddress(bound).TextWithPort() : where)
             << endl;
    return 0;
}

uint16_t CRadsecListener::Port() const {
    SockAddress bound;
    if (socket_ < 0 || !StreamLocalAddress(socket_, bound)) return 0;
    return CNetAddress(bound).Port();
}

void CRadsecListener::OnAcceptable() {
    for (int i = 0; i < kAcceptsPerEvent; ++i) {
        SockAddress raw = {};
        int fd = StreamAccept(socket_, raw);
        const CNetAddress peer(raw);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) return;
            // Out of descriptors, say: the pending connection stays readable,
            // so stop asking until the next tick instead of spinning.
            TraceOut << "RadSec accept failed: " << std::strerror(errno) << asFailure << endl;
            loop_.EnableWatch(watch_, false);
            acceptPaused_ = true;
            return;
        }
        const int admitted = Admitted();
        // Turned away before any TLS work is spent on it. Only admitted connections count here;
        // unfinished handshakes have their own limits below.
        if (admitted >= options_.maxConnections) {
            TraceOut << "RadSec connection from " << peer.TextWithPort()
                     << " refused: " << static_cast<int32_t>(admitted) << " connections open"
                     << asWarning << endl;
            StreamClose(fd);
            continue;
        }
        // Counts the unfinished handshakes, in all and from this host whatever its port, and finds
        // the one accepted first.
        int handshakes = 0, fromPeer = 0;
        Connection* oldest = nullptr;
        for (const std::unique_ptr<Connection>& c : connections_) {
            if (c->Admitted()) continue;
            ++handshakes;
            if (c->Remote().SameHost(peer)) ++fromPeer;
            if (oldest == nullptr || c->AcceptedMs() < oldest->AcceptedMs()) oldest = c.get();
        }
        // Comes before the eviction below, so a host that already has 4 handshakes under way is
        // refused its fifth and cannot push out another host's.
        if (fromPeer >= kHandshakesPerAddress) {
            TraceOut << "RadSec connection from " << peer.TextWithPort()
                     << " refused: " << static_cast<int32_t>(fromPeer)
                     << " unfinished handshakes from this address" << asWarning << endl;
            StreamClose(fd);
            continue;
        }
        // The newest connection is more likely to be a client than the
        // oldest, which a silent host may have held for seconds.
        if (handshakes >= kMaxHandshakes && oldest != nullptr) {
            oldest->AbandonHandshake("given up for a newer connection, " +
                                     std::to_string(handshakes) + " unfinished");
            Remove(oldest);
        }
        std::unique_ptr<CTlsChannel> channel = tls_.NewChannel(fd);
        if (!channel) {
            TraceOut << "RadSec connection from " << peer.TextWithPort()
                     << " failed: " << tls_.ErrorText() << asFailure << endl;
            StreamClose(fd);
            continue;
        }
        connections_.push_back(
            std::make_unique<Connection>(fd, peer, std::move(channel), collector_, clock_));
        // The vector holds pointers, so this address stays valid when the vector grows or other
        // entries are erased; the watcher's callback depends on that.
        Connection* c = connections_.back().get();
        // The watch number must be stored before the first event is handled, as OnConnectionEvent
        // uses it to set the interest or to remove the watcher. After that call `c` may already be
        // destroyed.
        c->SetWatch(loop_.AddWatch(fd, [this, c] { OnConnectionEvent(c); }));
        // The client's hello may be there already.
        OnConnectionEvent(c);
    }
}

void CRadsecListener::OnConnectionEvent(Connection* connection) {
    const bool wasAdmitted = connection->Admitted();
    unsigned interest = connection->OnEvent(peers_, admitted_ < options_.maxConnections, admitted_);
    // Counted before the closed check: a connection can be admitted and closed within one event,
    // and Remove will then subtract it again. In the other order the count would go below the true
    // number.
    if (!wasAdmitted && connection->Admitted()) ++admitted_;
    if (connection->Closed()) {
        Remove(connection);
        return;
    }
    loop_.SetWatchInterest(connection->Watch(), interest);
}

// Destroys the connection, which closes its socket, so the caller's pointer is dead afterwards.
// The flag and the watch number are read first, while the object still exists.
void CRadsecListener::Remove(Connection* connection) {
    if (connection->Admitted()) --admitted_;
    loop_.RemoveWatch(connection->Watch());
    auto it = std::find_if(
        connections_.begin(), connections_.end(),
        [connection](const std::unique_ptr<Connection>& c) { return c.get() == connection; });
    if (it != connections_.end()) connections_.erase(it);
}

void CRadsecListener::CloseIdle() {
    if (acceptPaused_) {
        acceptPaused_ = false;
        loop_.EnableWatch(watch_, true);
    }
    const int64_t now = clock_.MonotonicMs();
    const int64_t limit = static_cast<int64_t>(options_.idleSeconds) * 1000;
    // Collected first and removed afterwards, since Remove erases from the vector being walked.
    // Each connection lands in one list at most, so none is removed twice.
    std::vector<Connection*> late, idle;
    for (const std::unique_ptr<Connection>& c : connections_) {
        // An unfinished handshake younger than 10 seconds falls through to the idle test, where
        // its accept time counts as its last activity; an idle time below 10 seconds therefore
        // ends it sooner.
        if (!c->Admitted() && now - c->AcceptedMs() >= int64_t{kHandshakeSeconds} * 1000)
            late.push_back(c.get());
        else if (now - c->LastActivityMs() >= limit)
            idle.push_back(c.get());
    }
    for (Connection* c : late) {
        c->AbandonHandshake("not finished within " + std::to_string(kHandshakeSeconds) +
                            " seconds");
        Remove(c);
    }
    for (Connection* c : idle) {
        // Marks the connection closed after a last flush; the Remove that follows is what frees it
        // and lowers the admitted count.
        c->CloseIdle(options_.idleSeconds);
        Remove(c);
    }
}
