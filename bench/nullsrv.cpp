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

namespace {

volatile sig_atomic_t stopRequested = 0;

void OnStop(int) {
    stopRequested = 1;
}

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

}  // namespace

int main(int argc, char** argv) {
    int port = 0;
    std::string secret = "bench-secret";
    std::string logPath = "nullsrv.log";
    bool writeLog = true;
    int c;
    while ((c = getopt(argc, argv, "p:s:f:N")) != -1) {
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
            default:
                std::fprintf(stderr, "usage: nullsrv [-p port] [-s secret] [-f logfile] [-N]\n");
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
    sa.sa_handler = OnStop;  // no SA_RESTART: recvfrom returns EINTR
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);

    std::printf("port %u\n", ntohs(local.sin_port));
    std::fflush(stdout);

    static uint8_t buffer[4096];
    static char line[2 * sizeof buffer + 64];
    static const char kHex[] = "0123456789abcdef";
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
        if (n < 20 || buffer[0] != 4 || ((buffer[2] << 8) | buffer[3]) != n) continue;

        char* out = line;
        out = AppendDecimal(out, static_cast<unsigned long>(time(nullptr)));
        *out++ = '\t';
        inet_ntop(AF_INET, &from.sin_addr, out, 16);
        out += std::strlen(out);
        *out++ = '\t';
        out = AppendDecimal(out, buffer[1]);
        *out++ = '\t';
        for (ssize_t i = 20; i < n; ++i) {
            *out++ = kHex[buffer[i] >> 4];
            *out++ = kHex[buffer[i] & 15];
        }
        *out++ = '\n';
        if (writeLog && write(logFd, line, static_cast<size_t>(out - line)) != out - line)
            continue;  // not recorded: no reply, the client retransmits

        uint8_t reply[20];
        std::memcpy(reply, buffer, 20);
        reply[0] = 5;
        reply[2] = 0;
        reply[3] = 20;
        md5_ctx ctx;
        md5_init(&ctx);
        md5_update(&ctx, 20, reply);
        md5_update(&ctx, secret.size(), reinterpret_cast<const uint8_t*>(secret.data()));
        md5_digest(&ctx, MD5_DIGEST_SIZE, reply + 4);
        sendto(fd, reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
    close(fd);
    close(logFd);
    return 0;
}
