/*
 * Builds RADIUS packets as byte vectors, works out the replies to compare against, and exchanges
 * datagrams over UDP sockets. The builders write the header, append attributes, set the length
 * field and only then compute a digest, because a digest covers the octets as they stand at that
 * moment. Where a packet carries both a Message-Authenticator and an MD5 authenticator, the HMAC
 * comes first, since the MD5 covers it too. The port picker at the end combines a lock file per
 * port with a trial bind, so a port it returns was neither claimed nor bound.
 */
#include "support/radius_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

void Md5(const std::vector<uint8_t>& data, uint8_t digest[16]) {
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, data.size(), data.data());
    md5_digest(&ctx, 16, digest);
}

sockaddr_in Loopback(const char* address, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    return a;
}

void Hmac(const std::vector<uint8_t>& data, const std::string& key, uint8_t digest[16]) {
    hmac_md5_ctx ctx;
    hmac_md5_set_key(&ctx, key.size(), reinterpret_cast<const uint8_t*>(key.data()));
    hmac_md5_update(&ctx, data.size(), data.data());
    hmac_md5_digest(&ctx, 16, digest);
}

// Bytes 2 and 3 hold the total length, high octet first: 300 octets give 1 and 44. Call it after
// the last attribute is appended and before any digest, which covers these bytes.
void SetLength(std::vector<uint8_t>& p) {
    p[2] = static_cast<uint8_t>(p.size() >> 8);
    p[3] = static_cast<uint8_t>(p.size() & 0xff);
}

// Appends an empty Message-Authenticator and fills it with the HMAC of the
// packet as it stands.
// The HMAC covers the attributes `after` that follow it.
void AddMac(std::vector<uint8_t>& p, const std::string& key,
            const std::vector<RadiusAttr>& after = {}) {
    p.push_back(80);
    p.push_back(18);
    // An index, not a pointer, because appending below may reallocate the vector.
    const size_t at = p.size();
    p.resize(at + 16, 0);
    for (const RadiusAttr& a : after) {
        p.push_back(a.type);
        // The length octet counts the type and itself, so a 4-octet value gives 6 and a value can
        // have at most 253 octets.
        p.push_back(static_cast<uint8_t>(a.value.size() + 2));
        p.insert(p.end(), a.value.begin(), a.value.end());
    }
    SetLength(p);
    // The 16 octets at `at` are still zero while the HMAC reads them; the digest is written over
    // them only after the whole packet has been hashed.
    Hmac(p, key, &p[at]);
}

// A numeric address of either family; family 0 when it is none.
sockaddr_storage Numeric(const char* address, int port) {
    sockaddr_storage s{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
    } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
    }
    return s;
}

// The socket calls want the size of the family's own structure, not of sockaddr_storage. Any
// family other than AF_INET6, 0 included, gets the IPv4 size.
socklen_t Length(const sockaddr_storage& s) {
    return s.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

}  // namespace

std::vector<uint8_t> FromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    // An odd last digit is dropped: "0a1" gives the single octet 10. A pair that does not start
    // with a number makes std::stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

RadiusAttr IntegerAttr(uint8_t type, uint32_t value) {
    std::string v;
    // Four octets whatever the value, highest first: 258 becomes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) v += static_cast<char>(value >> shift & 0xff);
    return {type, v};
}

std::vector<uint8_t> AccountingRequest(uint8_t identifier, const std::vector<RadiusAttr>& attrs,
                                       const std::string& secret) {
    std::vector<uint8_t> p = {4, identifier, 0, 0};
    // Leaves 16 zero octets in the authenticator's place; the digest below has to be taken over
    // them.
    p.resize(20, 0);
    for (const RadiusAttr& a : attrs) {
        p.push_back(a.type);
        p.push_back(static_cast<uint8_t>(a.value.size() + 2));
        p.insert(p.end(), a.value.begin(), a.value.end());
    }
    p[2] = static_cast<uint8_t>(p.size() >> 8);
    p[3] = static_cast<uint8_t>(p.size() & 0xff);
    // The secret is hashed but not sent, so it goes on a copy and only the digest lands in the
    // packet.
    std::vector<uint8_t> signed_ = p;
    signed_.insert(signed_.end(), secret.begin(), secret.end());
    Md5(signed_, &p[4]);
    return p;
}

std::vector<uint8_t> ExpectedReply(const std::vector<uint8_t>& request, const std::string& secret) {
    // `request` must have at least 20 octets. The copied header keeps the identifier, and the
    // request's authenticator stays in bytes 4 to 19 until the digest that covers it is done.
    std::vector<uint8_t> reply(request.begin(), request.begin() + 20);
    reply[0] = 5;
    // Steps from attribute to attribute by the length octet. A length below 2 ends the walk, as 0
    // would never advance; one that runs past the end is not copied.
    for (size_t at = 20; at + 2 <= request.size() && request[at + 1] >= 2; at += request[at + 1])
        if (request[at] == 33 && at + request[at + 1] <= request.size())
            reply.insert(reply.end(), request.begin() + at, request.begin() + at + request[at + 1]);
    reply[2] = static_cast<uint8_t>(reply.size() >> 8);
    reply[3] = static_cast<uint8_t>(reply.size());
    std::vector<uint8_t> signed_ = reply;
    signed_.insert(signed_.end(), secret.begin(), secret.end());
    Md5(signed_, &reply[4]);
    return reply;
}

std::vector<uint8_t> AccountingRequestWithMac(uint8_t identifier,
                                              const std::vector<RadiusAttr>& attrs,
                                              const std::string& secret,
                                              const std::string& macSecret,
                                              const std::vector<RadiusAttr>& after) {
    std::vector<uint8_t> p = AccountingRequest(identifier, attrs, secret);
    // Wipes the digest AccountingRequest made, since the HMAC and the new MD5 both expect zeros
    // here.
    std::fill(p.begin() + 4, p.begin() + 20, 0);
    AddMac(p, macSecret.empty() ? secret : macSecret, after);
    std::vector<uint8_t> signed_ = p;
    signed_.insert(signed_.end(), secret.begin(), secret.end());
    Md5(signed_, &p[4]);
    return p;
}

std::vector<uint8_t> StatusServer(uint8_t identifier, uint8_t authenticator, const char* macSecret,
                                  const std::vector<RadiusAttr>& after) {
    std::vector<uint8_t> p = {12, identifier, 0, 20};
    // Steps by 7 and wraps at 256: a start of 250 gives 250, 1, 8 and so on, so the 16 octets
    // differ from one another.
    for (int i = 0; i < 16; ++i) p.push_back(static_cast<uint8_t>(authenticator + i * 7));
    // The HMAC covers the authenticator just written, with no zeroing as in an Accounting-Request.
    // Both branches replace the length of 20 set above.
    if (macSecret != nullptr)
        AddMac(p, macSecret, after);
    else
        SetLength(p);
    return p;
}

std::vector<uint8_t> ExpectedStatusReply(const std::vector<uint8_t>& request,
                                         const std::string& secret) {
    std::vector<uint8_t> reply(request.begin(), request.begin() + 20);
    reply[0] = 5;
    // Adds 18 octets to the 20 of the header. Both digests need the request's authenticator in
    // bytes 4 to 19, so the MD5 overwrites it last.
    AddMac(reply, secret);
    std::vector<uint8_t> signed_ = reply;
    signed_.insert(signed_.end(), secret.begin(), secret.end());
    Md5(signed_, &reply[4]);
    return reply;
}

// Does not throw on failure: fd_ stays or returns to -1 and Ok() reports it. Binding to port 0
// lets the kernel choose, and getsockname reads the choice back into `local`.
UdpClient::UdpClient(const char* localAddress) {
    sockaddr_storage local = Numeric(localAddress, 0);
    family_ = local.ss_family;
    if (family_ == 0) return;
    fd_ = socket(family_, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // Asks for 4 MiB so that datagrams can queue between Receive calls; the kernel may grant less,
    // which does not count as a failure.
    int size = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    socklen_t length = Length(local);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        close(fd_);
        fd_ = -1;
        return;
    }
    port_ = ntohs(family_ == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(local).sin6_port
                                      : reinterpret_cast<sockaddr_in&>(local).sin_port);
}

UdpClient::~UdpClient() {
    if (fd_ >= 0) close(fd_);
}

bool UdpClient::Send(int port, const std::vector<uint8_t>& datagram) {
    return SendTo(family_ == AF_INET6 ? "::1" : "127.0.0.1", port, datagram);
}

bool UdpClient::SendTo(const char* address, int port, const std::vector<uint8_t>& datagram) {
    sockaddr_storage to = Numeric(address, port);
    return sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                  Length(to)) == static_cast<ssize_t>(datagram.size());
}

bool UdpClient::Receive(std::vector<uint8_t>& datagram, int timeoutMs, std::string* from,
                        int* fromPort) {
    pollfd p = {fd_, POLLIN, 0};
    // A timeout (0) and a failed or interrupted poll (-1) both end in false.
    if (poll(&p, 1, timeoutMs) != 1) return false;
    // Larger than any UDP payload, so no datagram is cut short. An empty datagram gives n = 0 and
    // still counts as received.
    uint8_t buffer[65536];
    sockaddr_storage sender{};
    socklen_t length = sizeof sender;
    ssize_t n =
        recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) return false;
    datagram.assign(buffer, buffer + n);
    char text[INET6_ADDRSTRLEN] = "";
    const bool v6 = sender.ss_family == AF_INET6;
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(sender);
    const auto& s6 = reinterpret_cast<const sockaddr_in6&>(sender);
    inet_ntop(sender.ss_family, v6 ? static_cast<const void*>(&s6.sin6_addr) : &v4.sin_addr, text,
              sizeof text);
    if (from != nullptr) *from = text;
    if (fromPort != nullptr) *fromPort = ntohs(v6 ? s6.sin6_port : v4.sin_port);
    return true;
}

namespace {

// The ports a test may take: below the ephemeral range, above the well-known
// ones and the usual service ports.
void TestPortRange(int& first, int& last) {
    // These defaults serve when the kernel's range cannot be read.
    int low = 32768, high = 60999;
    if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
        std::fclose(f);
    }
    first = 20000;
    last = low - 1;
    // With low = 32768 the range is 20000 to 32767. With low = 1024 the difference is negative and
    // the ports above `high` are used; if `high` is 65535, first exceeds last and FreeUdpPort
    // returns 0.
    if (last - first < 1000) {  // an unusual ephemeral range: take what lies above it
        first = high + 1;
        last = 65535;
    }
}

// A trial bind, undone at once, so the answer holds only for that moment; the caller's lock is
// what keeps other tests away afterwards.
bool PortFree(int port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a = Loopback("127.0.0.1", port);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return free;
}

}  // namespace

int FreeUdpPort() {
    const std::string lockDir = "/tmp/korvalis-test-ports-" + std::to_string(getuid());
    // Fails when the directory already exists, which is normal after the first run. If the
    // directory cannot be used, each open below fails and the result is 0.
    mkdir(lockDir.c_str(), 0700);
    int first = 0, last = 0;
    TestPortRange(first, last);
    if (last < first) return 0;
    const int span = last - first + 1;
    // A different starting point per process and call, so that parallel
    // tests rarely meet at the same lock.
    static unsigned calls = 0;
    // Unsigned arithmetic may wrap, but the remainder keeps start between 0 and span - 1.
    const int start = static_cast<int>((static_cast<unsigned>(getpid()) * 7919u +
                                        calls++ * 104729u + static_cast<unsigned>(time(nullptr))) %
                                       static_cast<unsigned>(span));
    for (int i = 0; i < span && i < 2000; ++i) {
        // Wraps round the range: with first 20000, span 12768 and start 12767, the second try is
        // port 20000.
        const int port = first + (start + i) % span;
        const std::string lock = lockDir + "/" + std::to_string(port);
        int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) continue;
        // A flock belongs to the open file, so a second call in this process is refused a port it
        // already holds. O_CLOEXEC keeps programs started by exec from inheriting the lock.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        if (PortFree(port)) return port;  // the lock stays held until the process ends
        close(fd);
    }
    return 0;
}
