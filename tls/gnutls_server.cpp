/*
 * Serves TLS over sockets the caller already holds: one server object keeps the credentials and
 * priorities, and hands out a channel per descriptor. MakeGnuTlsServer returns a server only after
 * Load has succeeded, so NewChannel can count on both being set. A channel is then driven by
 * repeated Handshake calls until kOk, which also fills in the peer's names, and after that by
 * Receive and Send. Sessions are non-blocking, so an unfinished operation returns kWantRead or
 * kWantWrite and the caller repeats it once the socket is ready.
 */
#include "tls/gnutls_server.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cstring>
#include <string>

namespace {

// Older protocol versions are refused during the handshake.
const char kPriorities[] = "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2";
// Bounds the work one certificate can cause: entries from index 64 on are not looked at.
constexpr unsigned kMaxAltNames = 64;
// Interrupted calls use up rounds just as warning alerts do.
constexpr int kRoundsPerCall = 16;

// A peer may send any description, also one outside the library's enum;
// the library names only those it knows.
std::string AlertName(gnutls_session_t session) {
    // Compared as an int before the cast back to the enum. A description of 255 is past the range
    // and comes out as "alert 255"; a number inside the range that has no name takes the same
    // fallback.
    const int alert = static_cast<int>(gnutls_alert_get(session));
    const char* name = alert >= 0 && alert <= GNUTLS_A_MAX
                           ? gnutls_alert_get_name(static_cast<gnutls_alert_description_t>(alert))
                           : nullptr;
    return name != nullptr ? name : "alert " + std::to_string(alert);
}

class CGnuTlsChannel : public CTlsChannel {
  public:
    // Takes ownership of the session, which the destructor releases. The descriptor stays the
    // caller's: nothing here closes it.
    explicit CGnuTlsChannel(gnutls_session_t session) : session_(session) {}
    ~CGnuTlsChannel() override { gnutls_deinit(session_); }

    // kFailed is final and leaves its reason in ErrorText. Peer() is filled only on the way to
    // kOk, so it stays empty until then.
    Status Handshake() override {
        // Warning alerts cost a round each: past this many, the other sockets
        // get their turn, and the rest waits in this one.
        for (int round = 0; round < kRoundsPerCall; ++round) {
            int rc = gnutls_handshake(session_);
            if (rc == GNUTLS_E_SUCCESS) {
                ReadPeer();
                return Status::kOk;
            }
            if (rc == GNUTLS_E_AGAIN) return Waiting();
            if (rc == GNUTLS_E_INTERRUPTED) continue;
            if (!gnutls_error_is_fatal(rc)) continue;  // a warning alert
            // What a certificate that did not verify claims names nobody.
            SetError(rc);
            return Status::kFailed;
        }
        return Status::kWantRead;
    }

    // kOk with got at 0 means that nothing arrived for the application but the connection goes on;
    // only kClosed marks the end.
    Status Receive(uint8_t* buffer, size_t room, size_t& got) override {
        got = 0;
        ssize_t n = gnutls_record_recv(session_, buffer, room);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return Status::kOk;
        }
        if (n == 0) return Status::kClosed;
        int rc = static_cast<int>(n);
        if (rc == GNUTLS_E_AGAIN) return Waiting();
        if (rc == GNUTLS_E_WARNING_ALERT_RECEIVED) {
            if (gnutls_alert_get(session_) == GNUTLS_A_CLOSE_NOTIFY) return Status::kClosed;
            // Nothing an admitted client needs to warn about; a stream of
            // them only costs rounds.
            error_ = "TLS warning alert: " + AlertName(session_);
            return Status::kFailed;
        }
        // A TLS 1.2 client asking to renegotiate is told no by ignoring it;
        // the connection goes on with the keys it has.
        if (rc == GNUTLS_E_INTERRUPTED || rc == GNUTLS_E_REHANDSHAKE || !gnutls_error_is_fatal(rc))
            return Status::kOk;
        SetError(rc);
        // A peer that drops the connection without a TLS close counts as closed, not failed,
        // though ErrorText still gets the reason.
        return rc == GNUTLS_E_PREMATURE_TERMINATION ? Status::kClosed : Status::kFailed;
    }

    // Decrypted bytes held by the library no longer show as readable on the socket, so a caller
    // that only polls the descriptor would leave them lying.
    bool HasBuffered() const override { return gnutls_record_check_pending(session_) > 0; }

    // May send less than length, so the caller continues from sent. After kWantWrite the library
    // still holds the begun record and expects the same data and length again.
    Status Send(const uint8_t* data, size_t length, size_t& sent) override {
        sent = 0;
        for (;;) {
            ssize_t n = gnutls_record_send(session_, data, length);
            if (n >= 0) {
                sent = static_cast<size_t>(n);
                return Status::kOk;
            }
            int rc = static_cast<int>(n);
            if (rc == GNUTLS_E_AGAIN) return Waiting();
            if (rc == GNUTLS_E_INTERRUPTED) continue;
            SetError(rc);
            return Status::kFailed;
        }
    }

    // Announces the end of our sending without waiting for the peer's answer. The result is
    // dropped, so a full socket means the notice may not go out.
    void Shutdown() override { gnutls_bye(session_, GNUTLS_SHUT_WR); }
    void Refuse() override { gnutls_alert_send(session_, GNUTLS_AL_FATAL, GNUTLS_A_ACCESS_DENIED); }

    const CTlsPeer& Peer() const override { return peer_; }
    std::string ErrorText() const override { return error_; }
    std::string Protocol() const override {
        const char* name = gnutls_protocol_get_name(gnutls_protocol_get_version(session_));
        return name != nullptr ? name : "";
    }

  private:
    Status Waiting() const {
        // The direction is 1 when the library stopped while writing. Asking it matters because a
        // handshake both reads and writes, and waiting for the wrong event could stall the
        // connection.
        return gnutls_record_get_direction(session_) == 1 ? Status::kWantWrite : Status::kWantRead;
    }

    void SetError(int rc) {
        // The general error text would not say why the chain was rejected; the status bits do, for
        // example an expired certificate. If they cannot be printed, the code falls through to the
        // general text.
        if (rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) {
            gnutls_datum_t text = {};
            unsigned status = gnutls_session_get_verify_cert_status(session_);
            if (gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) ==
                0) {
                error_.assign(reinterpret_cast<const char*>(text.data), text.size);
                gnutls_free(text.data);
                while (!error_.empty() && (error_.back() == ' ' || error_.back() == '\n'))
                    error_.pop_back();
                return;
            }
        }
        if (rc == GNUTLS_E_FATAL_ALERT_RECEIVED || rc == GNUTLS_E_WARNING_ALERT_RECEIVED) {
            error_ = std::string(gnutls_strerror(rc)) + ": " + AlertName(session_);
            return;
        }
        error_ = gnutls_strerror(rc);
    }

    void ReadPeer() {
        unsigned count = 0;
        // The chain belongs to the session and must not be freed here. Its first entry is the
        // client's own certificate. A failure in this method leaves peer_ without names and does
        // not change the handshake's result.
        const gnutls_datum_t* chain = gnutls_certificate_get_peers(session_, &count);
        if (chain == nullptr || count == 0) return;
        gnutls_x509_crt_t crt;
        if (gnutls_x509_crt_init(&crt) != 0) return;
        if (gnutls_x509_crt_import(crt, &chain[0], GNUTLS_X509_FMT_DER) == 0) {
            for (unsigned i = 0; i < kMaxAltNames; ++i) {
                char value[1024];
                // Reset on each pass, because the call overwrites it with the length of the value.
                size_t size = sizeof value;
                int type = gnutls_x509_crt_get_subject_alt_name(crt, i, value, &size, nullptr);
                if (type == GNUTLS_E_SHORT_MEMORY_BUFFER) continue;
                if (type < 0) break;  // the end, or an extension that cannot be read
                if (type == GNUTLS_SAN_DNSNAME) {
                    peer_.dnsNames.emplace_back(value, size);
                } else if (type == GNUTLS_SAN_IPADDRESS && (size == 4 || size == 16)) {
                    const uint8_t* octets = reinterpret_cast<const uint8_t*>(value);
                    peer_.ipAddresses.emplace_back(octets, octets + size);
                }
                // Other types, and values too long for a name, name no client.
            }
            char cn[256];
            size_t size = sizeof cn;
            // Reads the first common name only; one that does not fit the buffer makes the call
            // fail and leaves commonName empty.
            if (gnutls_x509_crt_get_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 0, cn, &size) ==
                0)
                peer_.commonName.assign(cn, size);
        }
        gnutls_x509_crt_deinit(crt);
    }

    gnutls_session_t session_;
    CTlsPeer peer_;
    std::string error_;
};

class CGnuTlsServer : public CTlsServer {
  public:
    ~CGnuTlsServer() override {
        // Load can stop before either pointer is set, so each is checked on its own.
        if (priorities_ != nullptr) gnutls_priority_deinit(priorities_);
        if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
    }

    bool Load(const CTlsFiles& files, std::string& error) {
        int rc = gnutls_certificate_allocate_credentials(&credentials_);
        if (rc != 0) return Fail(rc, "", error);
        rc = gnutls_certificate_set_x509_trust_file(credentials_, files.caFile.c_str(),
                                                    GNUTLS_X509_FMT_PEM);
        // The call returns the number of certificates loaded. Zero is therefore no error code, and
        // gnutls_strerror would describe it as success.
        if (rc == 0) {
            error = files.caFile + ": no CA certificate found";
            return false;
        }
        if (rc < 0) return Fail(rc, files.caFile, error);
        rc = gnutls_certificate_set_x509_key_file(credentials_, files.certificateFile.c_str(),
                                                  files.keyFile.c_str(), GNUTLS_X509_FMT_PEM);
        // The code does not tell which of the two files was at fault, so the message names both.
        if (rc < 0) return Fail(rc, files.certificateFile + " or " + files.keyFile, error);
        rc = gnutls_priority_init(&priorities_, kPriorities, nullptr);
        if (rc != 0) return Fail(rc, "", error);
        return true;
    }

    std::unique_ptr<CTlsChannel> NewChannel(int fd) override {
        gnutls_session_t session;
        int rc = gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NONBLOCK | GNUTLS_NO_SIGNAL);
        if (rc != 0) {
            error_ = gnutls_strerror(rc);
            return nullptr;
        }
        // The channel owns the session from here on, so the early returns below release it without
        // a call of their own.
        auto channel = std::make_unique<CGnuTlsChannel>(session);
        rc = gnutls_priority_set(session, priorities_);
        // The session keeps a pointer to the credentials, not a copy, so the server must outlive
        // its channels.
        if (rc == 0) rc = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_);
        if (rc != 0) {
            error_ = gnutls_strerror(rc);
            return nullptr;
        }
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
        // The chain is checked in the handshake; who the client is, is the
        // caller's question (no host name to check here).
        gnutls_session_set_verify_cert(session, nullptr, 0);
        // The listener's handshake time limit bounds it.
        gnutls_handshake_set_timeout(session, 0);
        gnutls_transport_set_int(session, fd);
        return channel;
    }

    std::string ErrorText() const override { return error_; }

  private:
    // Always returns false, so that Load can set the message and leave in one statement.
    static bool Fail(int rc, const std::string& file, std::string& error) {
        error = file.empty() ? gnutls_strerror(rc) : file + ": " + gnutls_strerror(rc);
        return false;
    }

    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_priority_t priorities_ = nullptr;
    std::string error_;
};

}  // namespace

std::unique_ptr<CTlsServer> MakeGnuTlsServer(const CTlsFiles& files, std::string& error) {
    auto server = std::make_unique<CGnuTlsServer>();
    if (!server->Load(files, error)) return nullptr;
    return server;
}
