/*
 * Speaks TLS through GnuTLS over a blocking TCP socket to the IPv4 loopback address. Connect fills
 * the shared Impl step by step: socket, credentials, session, then the handshake; the sending and
 * receiving methods need it to have succeeded. The timeout it puts on the socket also applies to
 * later reads and writes, where it shows up as GNUTLS_E_AGAIN. A Connect that fails midway leaves
 * its pieces for the destructor to release.
 */
#include "support/tls_client.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct TlsClient::Impl {
    int fd = -1;
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    // True from a finished handshake until Cut; it decides whether the destructor says goodbye to
    // the peer.
    bool ready = false;
};

TlsClient::TlsClient() : impl_(new Impl) {}

TlsClient::~TlsClient() {
    if (impl_->session != nullptr) {
        // SHUT_WR sends the closing alert without waiting for the peer's. The session goes before
        // the credentials it refers to, and the socket stays open until the alert is out.
        if (impl_->ready) gnutls_bye(impl_->session, GNUTLS_SHUT_WR);
        gnutls_deinit(impl_->session);
    }
    if (impl_->credentials != nullptr) gnutls_certificate_free_credentials(impl_->credentials);
    if (impl_->fd >= 0) close(impl_->fd);
    delete impl_;
}

bool TlsClient::Connect(int port, const std::string& caFile, const std::string& certFile,
                        const std::string& keyFile, int timeoutMs) {
    impl_->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // 1500 ms becomes 1 s and 500000 µs. A value of 0 would mean no time limit.
    timeval tv = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    setsockopt(impl_->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(impl_->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(impl_->fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        error_ = "connect failed";
        return false;
    }
    gnutls_certificate_allocate_credentials(&impl_->credentials);
    gnutls_certificate_set_x509_trust_file(impl_->credentials, caFile.c_str(), GNUTLS_X509_FMT_PEM);
    int rc = gnutls_certificate_set_x509_key_file(impl_->credentials, certFile.c_str(),
                                                  keyFile.c_str(), GNUTLS_X509_FMT_PEM);
    if (rc < 0) {
        error_ = gnutls_strerror(rc);
        return false;
    }
    // A server that closes on us must not end the test with SIGPIPE.
    gnutls_init(&impl_->session, GNUTLS_CLIENT | GNUTLS_NO_SIGNAL);
    if (priority_.empty())
        gnutls_set_default_priority(impl_->session);
    else
        gnutls_priority_set_direct(impl_->session, priority_.c_str(), nullptr);
    gnutls_credentials_set(impl_->session, GNUTLS_CRD_CERTIFICATE, impl_->credentials);
    // The handshake fails unless the server's certificate is verified and issued for "localhost",
    // although the connection is made by address.
    gnutls_session_set_verify_cert(impl_->session, "localhost", 0);
    gnutls_transport_set_int(impl_->session, impl_->fd);
    // Codes that are not fatal, such as an interrupted call or a warning alert, resume the
    // handshake.
    do {
        rc = gnutls_handshake(impl_->session);
    } while (rc < 0 && !gnutls_error_is_fatal(rc));
    if (rc < 0) {
        error_ = gnutls_strerror(rc);
        return false;
    }
    impl_->ready = true;
    return true;
}

bool TlsClient::Send(const std::vector<uint8_t>& octets) {
    size_t at = 0;
    while (at < octets.size()) {
        // One call may take only part of the data, as a record holds at most 16384 octets: 40000
        // octets need at least three. After an interruption `at` is unchanged, so the same data is
        // offered again, as GnuTLS requires.
        ssize_t n = gnutls_record_send(impl_->session, octets.data() + at, octets.size() - at);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) continue;
        if (n < 0) return false;
        at += static_cast<size_t>(n);
    }
    return true;
}

// Returns how many went out, which is below `limit` when a send fails or the peer stops reading
// until the send timeout.
int TlsClient::SendWarningAlerts(int limit) {
    int sent = 0;
    while (sent < limit) {
        int rc = gnutls_alert_send(impl_->session, GNUTLS_AL_WARNING, GNUTLS_A_USER_CANCELED);
        if (rc == GNUTLS_E_INTERRUPTED) continue;
        if (rc < 0) break;  // GNUTLS_E_AGAIN too: the time is up
        ++sent;
    }
    return sent;
}

bool TlsClient::SendAlert(int level, int description) {
    return gnutls_alert_send(impl_->session, static_cast<gnutls_alert_level_t>(level),
                             static_cast<gnutls_alert_description_t>(description)) == 0;
}

bool TlsClient::Receive(std::vector<uint8_t>& octets, size_t count) {
    octets.clear();
    uint8_t buffer[4096];
    while (octets.size() < count) {
        // Never asks for more than is missing, so later octets stay in the session for the next
        // call: for 5000, at most 4096 and then the rest. On false, `octets` keeps what had
        // arrived.
        size_t want = count - octets.size();
        ssize_t n =
            gnutls_record_recv(impl_->session, buffer, want < sizeof buffer ? want : sizeof buffer);
        if (n == GNUTLS_E_INTERRUPTED) continue;
        if (n <= 0) return false;  // the end, an error, or the time is up (GNUTLS_E_AGAIN)
        octets.insert(octets.end(), buffer, buffer + n);
    }
    return true;
}

// Discards incoming data until the connection ends. An orderly close and a connection error both
// give true; only running out of time gives false.
bool TlsClient::WaitForEnd() {
    uint8_t buffer[4096];
    for (;;) {
        ssize_t n = gnutls_record_recv(impl_->session, buffer, sizeof buffer);
        if (n > 0 || n == GNUTLS_E_INTERRUPTED) continue;
        return n != GNUTLS_E_AGAIN;
    }
}

void TlsClient::Cut() {
    // Keeps the destructor from sending a closing alert, so the peer sees the connection end
    // without one. The descriptor itself stays open until the destructor.
    impl_->ready = false;
    shutdown(impl_->fd, SHUT_RDWR);
}
