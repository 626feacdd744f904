// loadgen: drives a RADIUS accounting server with Accounting-Requests and
// checks every reply.
//
// Keeps a fixed number of requests in flight (the window), retransmits a
// request that got no reply within the timeout (same Identifier and
// authenticator, as RFC 2866 asks), and gives up after the retries. Every
// reply is checked: Code 5, a pending Identifier, Length 20 equal to the
// datagram's length, and the Response Authenticator for the shared secret.
//
// Identifiers are 8-bit, so requests are spread over several sockets (source
// ports), one per 128 requests of the window, and a freed Identifier goes to
// the back of the queue: at least 128 other requests are sent before it is
// reused, so a late reply to a request already given up on is not taken for a
// newer one (its Response Authenticator would not match anyway).
//
// With -S CA,CERT,KEY it speaks RadSec instead (RADIUS over TLS, RFC 6614):
// one TLS connection showing the client certificate CERT (key KEY) and
// trusting CA for the server, the window's requests in flight on it, each
// sent as a record of its own, as an access server would; the shared secret
// is then "radsec" unless -s gives another. A stream does not lose packets,
// so nothing is retransmitted: a request unanswered within the timeout
// times the retries is lost.
//
// Prints a human summary and one "RESULT key=value ..." line for scripts.

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nettle/md5.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

constexpr int kPerSocket = 128;
constexpr int kMaxDatagram = 4096;

struct Options {
    std::string host = "127.0.0.1";
    int port = 1813;
    std::string secret = "bench-secret";
    long count = 200000;
    int window = 1;
    int timeoutMs = 1000;
    int retries = 3;
    int limitSeconds = 600;
    int durationSeconds = 0;  // > 0: send new requests for this long, whatever the count
    bool quiet = false;
    bool secretGiven = false;
    int slowMs = 0;  // > 0: name each reply slower than this, with when it was sent
    long rate = 0;   // > 0: send at most this many new requests per second (UDP)
    std::string caFile, certFile, keyFile;  // RadSec when set
};

int64_t NowUs() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Room for every latency of the run is reserved at its start (address space,
// not memory yet): growing the vector midway would copy it, and that pause
// would be counted as the server's latency.
size_t ExpectedReplies(const Options& o) {
    const long expected = o.durationSeconds > 0 ? long(o.durationSeconds) * 500000 : o.count;
    return static_cast<size_t>(std::min(expected, 1L << 28));
}

void Usage() {
    std::fprintf(
        stderr,
        "usage: loadgen [-h host] [-p port] [-s secret] [-n count] [-w window]\n"
        "               [-t timeout_ms] [-r retries] [-T limit_seconds] [-d seconds] [-q]\n"
        "               [-S ca.pem,client.pem,client.key] [-M slow_ms] [-R requests_per_s]\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
    int c;
    while ((c = getopt(argc, argv, "h:p:s:n:w:t:r:T:d:qS:M:R:")) != -1) {
        switch (c) {
            case 'h':
                o.host = optarg;
                break;
            case 'p':
                o.port = std::atoi(optarg);
                break;
            case 's':
                o.secret = optarg;
                o.secretGiven = true;
                break;
            case 'n':
                o.count = std::atol(optarg);
                break;
            case 'w':
                o.window = std::atoi(optarg);
                break;
            case 't':
                o.timeoutMs = std::atoi(optarg);
                break;
            case 'r':
                o.retries = std::atoi(optarg);
                break;
            case 'T':
                o.limitSeconds = std::atoi(optarg);
                break;
            case 'd':
                o.durationSeconds = std::atoi(optarg);
                o.count = 1L << 40;
                break;
            case 'q':
                o.quiet = true;
                break;
            case 'M':
                o.slowMs = std::atoi(optarg);
                break;
            case 'R':
                o.rate = std::atol(optarg);
                if (o.rate <= 0) return false;
                break;
            case 'S': {
                std::string files = optarg;
                size_t a = files.find(','), b = files.rfind(',');
                if (a == std::string::npos || a == b) return false;
                o.caFile = files.substr(0, a);
                o.certFile = files.substr(a + 1, b - a - 1);
                o.keyFile = files.substr(b + 1);
                break;
            }
            default:
                return false;
        }
    }
    // One connection carries at most 256 Identifiers.
    if (!o.caFile.empty() && o.window > 255) return false;
    if (!o.caFile.empty() && (o.durationSeconds > 0 || o.rate > 0)) return false;  // UDP only
    if (o.durationSeconds > 0 && o.limitSeconds <= o.durationSeconds)
        o.limitSeconds = o.durationSeconds + 60;
    if (!o.caFile.empty() && !o.secretGiven) o.secret = "radsec";
    return o.port > 0 && o.port < 65536 && o.count > 0 && o.window > 0 && o.timeoutMs > 0 &&
           o.retries >= 0 && o.limitSeconds > 0;
}

class Packet {
  public:
    Packet() { bytes_.reserve(256); }
    void Start(uint8_t id) {
        bytes_.assign(20, 0);
        bytes_[0] = 4;
        bytes_[1] = id;
    }
    void AddString(uint8_t type, const std::string& value) {
        bytes_.push_back(type);
        bytes_.push_back(static_cast<uint8_t>(value.size() + 2));
        bytes_.insert(bytes_.end(), value.begin(), value.end());
    }
    void AddU32(uint8_t type, uint32_t v) {
        bytes_.push_back(type);
        bytes_.push_back(6);
        for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(uint8_t(v >> shift));
    }
    // Length field, then MD5(Code + Identifier + Length + 16 zero octets +
    // attributes + secret) into the authenticator field.
    void Finish(const std::string& secret) {
        uint16_t len = static_cast<uint16_t>(bytes_.size());
        bytes_[2] = uint8_t(len >> 8);
        bytes_[3] = uint8_t(len);
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, bytes_.size(), bytes_.data());
        md5_update(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
        md5_digest(&ctx, MD5_DIGEST_SIZE, &bytes_[4]);
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
};

// A realistic accounting request: a session's Start, Interim-Update or Stop.
void BuildRequest(Packet& p, uint8_t id, long seq, const std::string& secret) {
    static const uint32_t kStatus[] = {1, 3, 3, 2};  // Start, Interim, Interim, Stop
    char text[64];
    long session = seq / 4;
    p.Start(id);
    std::snprintf(text, sizeof text, "user%06ld@example.net", session % 100000);
    p.AddString(1, text);                               // User-Name
    p.AddU32(4, 0x0A000001u + uint32_t(session % 50));  // NAS-IP-Address
    p.AddU32(5, uint32_t(session % 2048));              // NAS-Port
    p.AddU32(40, kStatus[seq % 4]);                     // Acct-Status-Type
    std::snprintf(text, sizeof text, "%08lX%08lX", session, seq);
    p.AddString(44, text);                                 // Acct-Session-Id
    p.AddU32(46, uint32_t((seq % 4) * 300));               // Acct-Session-Time
    p.AddU32(42, uint32_t(seq * 1531 % 100000000));        // Acct-Input-Octets
    p.AddU32(43, uint32_t(seq * 7919 % 1000000000));       // Acct-Output-Octets
    p.AddU32(8, 0x64400000u + uint32_t(session % 65536));  // Framed-IP-Address
    p.AddU32(55, uint32_t(1700000000 + seq));              // Event-Timestamp
    p.Finish(secret);
}

struct Slot {
    bool busy = false;
    long seq = 0;
    int tries = 0;
    int64_t firstSentUs = 0;
    int64_t lastSentUs = 0;
    std::vector<uint8_t> bytes;
};

// Milliseconds until the oldest pending request of `slots` times out, at
// most `timeoutUs` from `now`.
int MsUntilNextTimeout(const std::vector<Slot>& slots, int64_t now, int64_t timeoutUs) {
    int64_t nextDeadline = now + timeoutUs;
    for (const Slot& s : slots)
        if (s.busy) nextDeadline = std::min(nextDeadline, s.lastSentUs + timeoutUs);
    return static_cast<int>(std::max<int64_t>(0, (nextDeadline - now + 999) / 1000));
}

// The latency of the reply to `s`, answered now; with -M a slow one is also
// named, with when its request left.
void RecordLatency(const Options& o, const Slot& s, int64_t startUs,
                   std::vector<int32_t>& latencies) {
    const int64_t latencyUs = NowUs() - s.firstSentUs;
    latencies.push_back(static_cast<int32_t>(std::min<int64_t>(latencyUs, INT32_MAX)));
    if (o.slowMs > 0 && latencyUs > int64_t(o.slowMs) * 1000)
        std::fprintf(stderr, "slow: sent %.3f s after the start, answered in %lld us\n",
                     double(s.firstSentUs - startUs) / 1e6, static_cast<long long>(latencyUs));
}

struct Counters {
    long sent = 0, answered = 0, bad = 0, lost = 0, retransmitted = 0, stray = 0;
};

bool ReplyValid(const uint8_t* reply, ssize_t n, const Slot& slot, const std::string& secret) {
    if (n != 20 || reply[0] != 5 || reply[2] != 0 || reply[3] != 20) return false;
    uint8_t digest[MD5_DIGEST_SIZE];
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, 4, reply);
    md5_update(&ctx, 16, &slot.bytes[4]);
    md5_update(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
    md5_digest(&ctx, MD5_DIGEST_SIZE, digest);
    return std::memcmp(digest, reply + 4, 16) == 0;
}

int64_t Percentile(std::vector<int32_t>& sorted, double q) {
    if (sorted.empty()) return 0;
    size_t i = static_cast<size_t>(q * double(sorted.size() - 1) + 0.5);
    return sorted[std::min(i, sorted.size() - 1)];
}

void Report(const Options& o, const Counters& c, std::vector<int32_t>& latencies, double seconds,
            bool overTime) {
    if (overTime)
        std::fprintf(stderr, "loadgen: time limit of %d s reached after %ld requests\n",
                     o.limitSeconds, c.sent);

    std::sort(latencies.begin(), latencies.end());
    const int64_t p50 = Percentile(latencies, 0.50);
    const int64_t p99 = Percentile(latencies, 0.99);
    const int64_t pmax = latencies.empty() ? 0 : latencies.back();
    const double rps = seconds > 0 ? double(c.answered) / seconds : 0;
    if (!o.quiet) {
        std::printf(
            "window %d: sent %ld, answered %ld, bad replies %ld, lost %ld "
            "(retransmitted %ld, extra replies %ld)\n"
            "  %.0f requests/s over %.2f s; latency p50 %lld us, p99 %lld us, max %lld us\n",
            o.window, c.sent, c.answered, c.bad, c.lost, c.retransmitted, c.stray, rps, seconds,
            static_cast<long long>(p50), static_cast<long long>(p99), static_cast<long long>(pmax));
    }
    std::printf(
        "RESULT window=%d sent=%ld answered=%ld bad=%ld lost=%ld retransmitted=%ld extra=%ld "
        "seconds=%.3f rps=%.0f p50_us=%lld p99_us=%lld max_us=%lld\n",
        o.window, c.sent, c.answered, c.bad, c.lost, c.retransmitted, c.stray, seconds, rps,
        static_cast<long long>(p50), static_cast<long long>(p99), static_cast<long long>(pmax));
}

// RadSec: the window's requests in flight on one TLS connection.
int RunTls(const Options& o, const sockaddr_in& server) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0) {
        std::perror("loadgen: connect");
        return 2;
    }
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    gnutls_certificate_credentials_t credentials;
    gnutls_certificate_allocate_credentials(&credentials);
    gnutls_certificate_set_x509_trust_file(credentials, o.caFile.c_str(), GNUTLS_X509_FMT_PEM);
    int rc = gnutls_certificate_set_x509_key_file(credentials, o.certFile.c_str(),
                                                  o.keyFile.c_str(), GNUTLS_X509_FMT_PEM);
    gnutls_session_t session;
    gnutls_init(&session, GNUTLS_CLIENT);
    gnutls_set_default_priority(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    gnutls_session_set_verify_cert(session, nullptr, 0);
    gnutls_transport_set_int(session, fd);
    if (rc >= 0) {
        do {
            rc = gnutls_handshake(session);
        } while (rc < 0 && !gnutls_error_is_fatal(rc));
    }
    if (rc < 0) {
        std::fprintf(stderr, "loadgen: TLS: %s\n", gnutls_strerror(rc));
        return 2;
    }

    std::vector<Slot> slots(256);
    std::deque<int> freeSlots;
    for (int id = 0; id < 256; ++id) freeSlots.push_back(id);
    std::vector<int32_t> latencies;
    latencies.reserve(ExpectedReplies(o));
    Counters c;
    Packet packet;
    long nextSeq = 0, inFlight = 0;
    const int64_t timeoutUs = int64_t(o.timeoutMs) * (o.retries + 1) * 1000;
    const int64_t startUs = NowUs();
    const int64_t limitUs = startUs + int64_t(o.limitSeconds) * 1000000;
    bool overTime = false, broken = false;
    std::vector<uint8_t> received;
    uint8_t buffer[16384];
    while (((nextSeq < o.count && !overTime) || inFlight > 0) && !broken) {
        if (!overTime && NowUs() > limitUs) overTime = true;
        while (nextSeq < o.count && !overTime && inFlight < o.window) {
            int id = freeSlots.front();
            freeSlots.pop_front();
            Slot& s = slots[id];
            BuildRequest(packet, static_cast<uint8_t>(id), nextSeq, o.secret);
            s.bytes = packet.Bytes();
            s.busy = true;
            s.seq = nextSeq++;
            s.tries = 1;
            s.firstSentUs = s.lastSentUs = NowUs();
            ssize_t n;
            do {
                n = gnutls_record_send(session, s.bytes.data(), s.bytes.size());
            } while (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED);
            if (n < 0) broken = true;
            c.sent += 1;
            inFlight += 1;
        }

        int64_t now = NowUs();
        int waitMs = MsUntilNextTimeout(slots, now, timeoutUs);
        pollfd pfd{fd, POLLIN, 0};
        if (gnutls_record_check_pending(session) > 0 || poll(&pfd, 1, waitMs) > 0) {
            ssize_t n = gnutls_record_recv(session, buffer, sizeof buffer);
            if (n > 0) {
                received.insert(received.end(), buffer, buffer + n);
            } else if (n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) {
                std::fprintf(stderr, "loadgen: the server ended the connection\n");
                broken = true;
            }
        }
        size_t at = 0;
        while (received.size() - at >= 4) {
            size_t length = size_t(received[at + 2]) << 8 | received[at + 3];
            if (length < 20) {
                broken = true;
                break;
            }
            if (received.size() - at < length) break;
            const uint8_t* reply = received.data() + at;
            at += length;
            Slot& s = slots[reply[1]];
            if (!s.busy) {
                c.stray += 1;
                continue;
            }
            if (!ReplyValid(reply, static_cast<ssize_t>(length), s, o.secret)) {
                c.bad += 1;
                continue;
            }
            RecordLatency(o, s, startUs, latencies);
            c.answered += 1;
            s.busy = false;
            inFlight -= 1;
            freeSlots.push_back(reply[1]);
        }
        received.erase(received.begin(), received.begin() + static_cast<long>(at));

        now = NowUs();
        for (size_t id = 0; id < slots.size(); ++id) {
            Slot& s = slots[id];
            if (!s.busy || now - s.lastSentUs < timeoutUs) continue;
            c.lost += 1;
            s.busy = false;
            inFlight -= 1;
            freeSlots.push_back(static_cast<int>(id));
        }
    }
    c.lost += inFlight;
    Report(o, c, latencies, double(NowUs() - startUs) / 1e6, overTime);
    gnutls_bye(session, GNUTLS_SHUT_WR);
    gnutls_deinit(session);
    gnutls_certificate_free_credentials(credentials);
    close(fd);
    return c.bad == 0 && c.lost == 0 && !overTime && !broken ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        Usage();
        return 2;
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<uint16_t>(o.port));
    if (inet_pton(AF_INET, o.host.c_str(), &server.sin_addr) != 1) {
        std::fprintf(stderr, "loadgen: not an IPv4 address: %s\n", o.host.c_str());
        return 2;
    }
    if (!o.caFile.empty()) return RunTls(o, server);

    const int nSockets = (o.window + kPerSocket - 1) / kPerSocket;
    std::vector<int> fds;
    std::vector<pollfd> pfds;
    for (int i = 0; i < nSockets; ++i) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
            std::perror("loadgen: socket");
            return 2;
        }
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        fds.push_back(fd);
        pfds.push_back(pollfd{fd, POLLIN, 0});
    }

    // Slot index = socket * 256 + Identifier.
    std::vector<Slot> slots(static_cast<size_t>(nSockets) * 256);
    std::deque<int> freeSlots;
    for (int id = 0; id < 256; ++id)
        for (int s = 0; s < nSockets; ++s) freeSlots.push_back(s * 256 + id);
    std::vector<int32_t> latencies;
    latencies.reserve(ExpectedReplies(o));
    Counters c;
    Packet packet;
    long nextSeq = 0;
    long inFlight = 0;
    const int64_t timeoutUs = int64_t(o.timeoutMs) * 1000;

    auto transmit = [&](int slotIndex) {
        Slot& s = slots[slotIndex];
        int fd = fds[slotIndex / 256];
        while (send(fd, s.bytes.data(), s.bytes.size(), 0) < 0 && errno == EINTR) {
        }
        // A send refused by a full queue or an absent server counts as a try;
        // the retransmission timer covers it.
        s.tries += 1;
        s.lastSentUs = NowUs();
    };

    const int64_t startUs = NowUs();
    const int64_t limitUs = startUs + int64_t(o.limitSeconds) * 1000000;
    const int64_t sendUntilUs = startUs + int64_t(o.durationSeconds) * 1000000;
    bool overTime = false;
    uint8_t reply[kMaxDatagram];
    // With -R, request n may leave n / rate seconds after the start: a steady
    // load that the window only caps.
    auto paced = [&](int64_t now) {
        return o.rate > 0 && nextSeq >= (now - startUs) * o.rate / 1000000 + 1;
    };
    while ((nextSeq < o.count && !overTime) || inFlight > 0) {
        // A server that stopped answering must not keep the run going for hours.
        if (!overTime && NowUs() > limitUs) overTime = true;
        if (o.durationSeconds > 0 && nextSeq < o.count && NowUs() >= sendUntilUs) o.count = nextSeq;
        while (nextSeq < o.count && !overTime && inFlight < o.window && !paced(NowUs())) {
            int index = freeSlots.front();
            freeSlots.pop_front();
            Slot& s = slots[index];
            BuildRequest(packet, static_cast<uint8_t>(index % 256), nextSeq, o.secret);
            s.bytes = packet.Bytes();
            s.busy = true;
            s.seq = nextSeq++;
            s.tries = 0;
            transmit(index);
            s.firstSentUs = s.lastSentUs;
            c.sent += 1;
            inFlight += 1;
        }

        // Sleep until a reply arrives or the oldest pending request times out.
        int64_t now = NowUs();
        int waitMs = inFlight > 0 ? MsUntilNextTimeout(slots, now, timeoutUs) : 0;
        if (nextSeq < o.count && paced(now)) waitMs = inFlight > 0 ? std::min(waitMs, 1) : 1;
        int ready = poll(pfds.data(), pfds.size(), waitMs);
        if (ready < 0 && errno != EINTR) {
            std::perror("loadgen: poll");
            return 2;
        }

        for (int si = 0; si < nSockets && ready > 0; ++si) {
            if (!(pfds[si].revents & POLLIN)) continue;
            for (;;) {
                ssize_t n = recv(fds[si], reply, sizeof reply, 0);
                if (n < 0) break;  // drained (or ECONNREFUSED: the server is not there yet)
                if (n < 2) {
                    c.bad += 1;
                    continue;
                }
                int index = si * 256 + reply[1];
                Slot& s = slots[index];
                if (!s.busy) {
                    c.stray += 1;  // a second reply to a retransmitted request
                    continue;
                }
                if (!ReplyValid(reply, n, s, o.secret)) {
                    c.bad += 1;
                    continue;
                }
                RecordLatency(o, s, startUs, latencies);
                c.answered += 1;
                s.busy = false;
                inFlight -= 1;
                freeSlots.push_back(index);
            }
        }

        now = NowUs();
        for (size_t index = 0; index < slots.size(); ++index) {
            Slot& s = slots[index];
            if (!s.busy || now - s.lastSentUs < timeoutUs) continue;
            if (s.tries > o.retries) {
                c.lost += 1;
                s.busy = false;
                inFlight -= 1;
                freeSlots.push_back(static_cast<int>(index));
            } else {
                c.retransmitted += 1;
                transmit(static_cast<int>(index));
            }
        }
    }
    const double seconds = double(NowUs() - startUs) / 1e6;
    Report(o, c, latencies, seconds, overTime);
    for (int fd : fds) close(fd);
    return c.bad == 0 && c.lost == 0 && !overTime ? 0 : 1;
}
