// Reads a database server's TLS certificate the way its protocol asks for TLS, before any user
// name or password is sent: what the user is shown to decide whether to trust a server, and how
// a chain is checked against a CA without the host name.
#pragma once

#include <cstdint>
#include <string>

#include "engines/connection_record.h"
#include "engines/outcome.h"

namespace db {

struct ServerCertificate {
    std::string pem;     // the server's own (leaf) certificate
    std::string sha256;  // "AB:CD:…", 32 bytes
    std::string sha1;    // 40 hex digits, what Connector/C's fingerprint option compares
    std::string subject;
    std::string not_before;  // "2027-01-03 05:00 UTC"
    std::string not_after;
    bool self_signed = false;  // its own issuer, so it can stand as the only trusted root
};

struct TlsProbe {
    bool offered = false;  // false: the server answered that it does not speak TLS
    ServerCertificate certificate;
};

// Connects over TCP to host:port, asks for TLS with the engine's own request (PostgreSQL's
// SSLRequest, MySQL's SSL request packet) and completes the handshake. With `verify` the chain
// must verify against the CA file (the system's roots when it is empty), and the certificate
// must name `check_name` (a host name or an IP address) unless it is empty; a failure is an
// error naming the reason.
Outcome<TlsProbe> probe_server_tls(Engine engine, const std::string& host, std::uint16_t port,
                                   bool verify, const std::string& ca_file,
                                   const std::string& check_name = {});

// The certificate in a PEM file, with its fingerprints.
Outcome<ServerCertificate> read_certificate_file(const std::string& path);

}  // namespace db
