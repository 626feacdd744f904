// nullsrv: the least a logging RADIUS accounting server does per request, the
// yardstick the collector is measured against.
//
// Single-threaded and blocking: receive one datagram, drop it unless it is an
// Accounting-Request whose Length field matches, append one line (time,
// sender, Identifier and the attributes in hex) to the log file with one
// write(2), compute the Response Authenticator and reply. No dictionary, no
// decoding, no request authenticator check.
//
// With -N it leaves the write out: what is left is the kernel's own cost of a
// receive and a send, the floor for any server.
//
// With -B it batches as a collector can at best: one recvmmsg(2) takes what
// the kernel holds (up to 50 datagrams, waiting for the first only), one
// write(2) appends the lines of all of them, and one sendmmsg(2) answers
// them; a failed write leaves the whole batch unanswered.
//
// Prints "port N" on standard output once it listens (-p 0 picks a free port);
// SIGTERM or SIGINT ends it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nettle/md5.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnStop(int) {
    stopRequested = 1;
}

constexpr int kBatch = 50;
constexpr size_t kMaxDatagram = 4096;
constexpr char kHex[] = "0123456789abcdef";

char* AppendDecimal(char* out, unsigned long v) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0) *out++ = digits[--n];
    return out;
}

bool IsAccountingRequest(const uint8_t* datagram, ssize_t n) {
    return n >= 20 && datagram[0] == 4 && ((datagram[2] << 8) | datagram[3]) == n;
}

// The log line of a request of `n` octets from `from`, written at `out`,
// which has room for 2 * n + 64 characters; returns its end.
char* AppendLine(char* out, const uint8_t* datagram, ssize_t n, const sockaddr_in& from) {
    out = AppendDecimal(out, static_cast<unsigned long>(time(nullptr)));
    *out++ = '\t';
    inet_ntop(AF_INET, &from.sin_addr, out, 16);
    out += std::strlen(out);
    *out++ = '\t';
    out = AppendDecimal(out, datagram[1]);
    *out++ = '\t';
    for (ssize_t i = 20; i < n; ++i) {
        *out++ = kHex[datagram[i] >> 4];
        *out++ = kHex[datagram[i] & 15];
    }
    *out++ = '\n';
    return out;
}

void SetReply(uint8_t reply[20], const uint8_t* request, const std::string& secret) {
    std::memcpy(reply, request, 20);
    reply[0] = 5;
    reply[2] = 0;
    reply[3] = 20;
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, 20, reply);
    md5_update(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
    md5_digest(&ctx, MD5_DIGEST_SIZE, reply + 4);
}

int ServeOneByOne(int fd, int logFd, bool writeLog, const std::string& secret) {
    static uint8_t buffer[kMaxDatagram];
    static char line[2 * sizeof buffer + 64];
    while (!stopRequested) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("nullsrv: recvfrom");
            return 1;
        }
        if (!IsAccountingRequest(buffer, n)) continue;
        const char* end = AppendLine(line, buffer, n, from);
        if (writeLog && write(logFd, line, static_cast<size_t>(end - line)) != end - line)
            continue;  // not recorded: no reply, the client retransmits
        uint8_t reply[20];
        SetReply(reply, buffer, secret);
        sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
    return 0;
}

int ServeInBatches(int fd, int logFd, bool writeLog, const std::string& secret) {
    static uint8_t buffers[kBatch][kMaxDatagram];
    static sockaddr_in from[kBatch];
    static uint8_t replies[kBatch][20];
    std::vector<char> lines(kBatch * (2 * kMaxDatagram + 64));
    mmsghdr in[kBatch] = {};
    iovec inIov[kBatch];
    mmsghdr out[kBatch] = {};
    iovec outIov[kBatch];
    while (!stopRequested) {
        for (int i = 0; i < kBatch; ++i) {
            inIov[i] = {buffers[i], kMaxDatagram};
            in[i].msg_hdr = {};
            in[i].msg_hdr.msg_name = &from[i];
            in[i].msg_hdr.msg_namelen = sizeof from[i];
            in[i].msg_hdr.msg_iov = &inIov[i];
            in[i].msg_hdr.msg_iovlen = 1;
        }
        const int got = recvmmsg(fd, in, kBatch, MSG_WAITFORONE, nullptr);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::perror("nullsrv: recvmmsg");
            return 1;
        }
        char* end = lines.data();
        int answers = 0;
        for (int i = 0; i < got; ++i) {
            const ssize_t n = in[i].msg_len;
            if (!IsAccountingRequest(buffers[i], n)) continue;
            end = AppendLine(end, buffers[i], n, from[i]);
            SetReply(replies[answers], buffers[i], secret);
            outIov[answers] = {replies[answers], 20};
            out[answers].msg_hdr = {};
            out[answers].msg_hdr.msg_name = &from[i];
            out[answers].msg_hdr.msg_namelen = in[i].msg_hdr.msg_namelen;
            out[answers].msg_hdr.msg_iov = &outIov[answers];
            out[answers].msg_hdr.msg_iovlen = 1;
            ++answers;
        }
        if (answers == 0) continue;
        const ssize_t length = end - lines.data();
        if (writeLog && write(logFd, lines.data(), static_cast<size_t>(length)) != length)
            continue;  // not recorded: no replies, the clients retransmit
        for (int sent = 0; sent < answers;) {
            const int n = sendmmsg(fd, out + sent, static_cast<unsigned>(answers - sent), 0);
            if (n <= 0) break;
            sent += n;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string secret = "bench-secret";
    std::string logPath = "nullsrv.log";
    bool writeLog = true;
    bool batches = false;
    int c;
    while ((c = getopt(argc, argv, "p:s:f:NB")) != -1) {
        switch (c) {
            case 'p':
                port = std::atoi(optarg);
                break;
            case 's':
                secret = optarg;
                break;
            case 'f':
                logPath = optarg;
                break;
            case 'N':
                writeLog = false;  // the kernel's floor: receive and send only
                break;
            case 'B':
                batches = true;
                break;
            default:
                std::fprintf(stderr,
                             "usage: nullsrv [-p port] [-s secret] [-f logfile] [-N] [-B]\n");
                return 2;
        }
    }

    int logFd = open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (logFd < 0) {
        std::perror("nullsrv: open log");
        return 1;
    }
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t localLen = sizeof local;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLen) != 0) {
        std::perror("nullsrv: bind");
        return 1;
    }

    struct sigaction sa {};
    sa.sa_handler = OnStop;  // no SA_RESTART: a receive returns EINTR
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::printf("port %u\n", ntohs(local.sin_port));
    std::fflush(stdout);

    const int status = batches ? ServeInBatches(fd, logFd, writeLog, secret)
                               : ServeOneByOne(fd, logFd, writeLog, secret);
    close(fd);
    close(logFd);
    return status;
}
