// The TLS server of RadSec on GnuTLS: TLS 1.2 and 1.3 only, a client
// certificate required and verified against the configured CA.
#pragma once

#include <memory>
#include <string>

#include "platform/tls_channel.h"

struct CTlsFiles {
    std::string caFile;           // PEM: the CA (or CAs) client certificates chain to
    std::string certificateFile;  // PEM: the server's certificate, its chain after it
    std::string keyFile;          // PEM: the server's private key
};

// Loads the files; null with `error` set (one line naming the file) when one
// cannot be used.
std::unique_ptr<CTlsServer> MakeGnuTlsServer(const CTlsFiles& files, std::string& error);
