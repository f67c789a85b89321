#include "engines/tls_trust.h"

#include "engines/tls_probe.h"

namespace db {

std::optional<std::string> changed_certificate_message(Engine engine, const std::string& host,
                                                       std::uint16_t port, const TlsSettings& tls) {
    Outcome<TlsProbe> probe = probe_server_tls(engine, host, port, false, {});
    if (!probe || !probe.value().offered) {
        return std::nullopt;
    }
    std::string pinned = tls.pinned_sha256;
    if (pinned.empty()) {
        if (Outcome<ServerCertificate> file = read_certificate_file(tls.pinned_cert_file)) {
            pinned = file.value().sha256;
        }
    }
    const std::string& now = probe.value().certificate.sha256;
    if (now == pinned) {
        return std::nullopt;
    }
    return "The server's certificate has changed, so nothing was sent. Pinned SHA-256: " + pinned +
           "; presented now: " + now +
           ". If the change is expected, forget the pinned certificate in the connection's "
           "settings and connect again.";
}

}  // namespace db
