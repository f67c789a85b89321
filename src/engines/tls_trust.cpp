#include "engines/tls_trust.h"

namespace db {

namespace {

constexpr std::string_view k_unknown_lead = "The server at ";
constexpr std::string_view k_unknown_middle =
    " presents a TLS certificate that is not trusted yet. SHA-256: ";
constexpr std::string_view k_subject = "; subject: ";
constexpr std::string_view k_valid = "; valid from ";
constexpr std::string_view k_until = " until ";
constexpr std::string_view k_unknown_end =
    ". Accept it to pin it for this connection; nothing was sent.";

// The text between `after` and `before`, both found in order from `from`.
std::optional<std::string> between(std::string_view text, std::size_t& from, std::string_view after,
                                   std::string_view before) {
    const std::size_t start = text.find(after, from);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    const std::size_t begin = start + after.size();
    const std::size_t end = text.find(before, begin);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    from = end;
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

Outcome<std::optional<ServerCertificate>> certificate_to_accept(Engine engine,
                                                                const std::string& host,
                                                                std::uint16_t port,
                                                                const TlsSettings& tls) {
    const bool asks = tls.mode && (*tls.mode == TlsMode::Prefer || *tls.mode == TlsMode::Require) &&
                      tls.ca_file.empty() && !tls.pinned();
    // MySQL's "localhost" is the local socket, where there is no one in the middle to fear.
    if (!asks || (engine == Engine::Mysql && host == "localhost")) {
        return std::optional<ServerCertificate>{};
    }
    Outcome<TlsProbe> probe = probe_server_tls(engine, host, port, false, {});
    if (!probe) {
        return Error{probe.error()};
    }
    if (!probe.value().offered) {
        return std::optional<ServerCertificate>{};
    }
    return std::optional<ServerCertificate>{std::move(probe).value().certificate};
}

std::string unknown_certificate_message(const std::string& host, std::uint16_t port,
                                        const ServerCertificate& c) {
    std::string out(k_unknown_lead);
    out += host + ":" + std::to_string(port);
    out += k_unknown_middle;
    out += c.sha256;
    out += k_subject;
    out += c.subject;
    out += k_valid;
    out += c.not_before;
    out += k_until;
    out += c.not_after;
    out += k_unknown_end;
    return out;
}

std::optional<UnknownCertificate> unknown_certificate_in(std::string_view message) {
    if (message.substr(0, k_unknown_lead.size()) != k_unknown_lead) {
        return std::nullopt;
    }
    std::size_t at = 0;
    UnknownCertificate out;
    auto server = between(message, at, k_unknown_lead, k_unknown_middle);
    auto sha = between(message, at, k_unknown_middle, k_subject);
    auto subject = between(message, at, k_subject, k_valid);
    auto from = between(message, at, k_valid, k_until);
    auto until = between(message, at, k_until, k_unknown_end);
    if (!server || !sha || !subject || !from || !until) {
        return std::nullopt;
    }
    return UnknownCertificate{*server, *sha, *subject, *from, *until};
}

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
