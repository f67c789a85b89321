// Trust on first use for TLS servers without a CA: the first connection shows the server's
// certificate and goes no further until the user accepts it; a pinned server that presents
// another certificate is refused with both fingerprints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engines/connection_record.h"
#include "engines/outcome.h"
#include "engines/tls_probe.h"

namespace db {

// What the user is asked to accept.
struct UnknownCertificate {
    std::string server;  // "host:port"
    std::string sha256;
    std::string subject;
    std::string not_before;
    std::string not_after;
};

// For a profile whose mode is prefer or require, with neither a CA nor a pin, reads the server's
// certificate before anything else is sent: the connect is then refused with
// unknown_certificate_message. Nothing when the mode does not ask or the server offers no TLS, or
// for PostgreSQL when the certificate is issued by a CA (libpq can only pin a self-signed one).
Outcome<std::optional<ServerCertificate>> certificate_to_accept(Engine engine,
                                                                const std::string& host,
                                                                std::uint16_t port,
                                                                const TlsSettings& tls);

// The connect's message for an unknown certificate, and the reverse: the session finds what to
// ask about in the message it received.
std::string unknown_certificate_message(const std::string& host, std::uint16_t port,
                                        const ServerCertificate& certificate);
std::optional<UnknownCertificate> unknown_certificate_in(std::string_view message);

// The user accepted a fingerprint (pinned_sha256) that no connect has kept yet (pinned_cert_file
// does not exist): reads the server's certificate before anything else is sent and writes it to
// pinned_cert_file (mode 0600) only when it is exactly the accepted one; otherwise the
// changed-certificate message, and no file. Nothing to do when there is no such pin.
std::optional<std::string> keep_accepted_certificate(Engine engine, const std::string& host,
                                                     std::uint16_t port, const TlsSettings& tls);

// Reads the certificate the server presents now; when it differs from the pinned one, the
// warning naming both fingerprints. Nothing else is sent to the server.
std::optional<std::string> changed_certificate_message(Engine engine, const std::string& host,
                                                       std::uint16_t port, const TlsSettings& tls);

}  // namespace db
