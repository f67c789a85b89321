#include "engines/tls_trust.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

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

std::string changed_message(const std::string& pinned, const std::string& now) {
    return "The server's certificate has changed, so nothing was sent. Pinned SHA-256: " + pinned +
           "; presented now: " + now +
           ". If the change is expected, forget the pinned certificate of this connection "
           "(\"Forget pinned certificate\" in the command palette) and connect again.";
}

// Under a temporary name first, so a half-written file is never read as the pin.
std::optional<std::string> write_private_file(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    const std::string failed = "The accepted certificate could not be kept in " + path;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return failed;
    }
    const bool written =
        ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        return failed;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> keep_accepted_certificate(Engine engine, const std::string& host,
                                                     std::uint16_t port, const TlsSettings& tls) {
    std::error_code ec;
    if (!tls.pin_applies() || tls.pinned_sha256.empty() ||
        std::filesystem::exists(tls.pinned_cert_file, ec)) {
        return std::nullopt;
    }
    Outcome<TlsProbe> probe = probe_server_tls(engine, host, port, false, {});
    if (!probe) {
        return probe.error();
    }
    if (!probe.value().offered) {
        return "The server at " + host + ":" + std::to_string(port) +
               " no longer offers TLS, so the accepted certificate was not pinned and nothing "
               "was sent";
    }
    const ServerCertificate& now = probe.value().certificate;
    if (now.sha256 != tls.pinned_sha256) {
        return changed_message(tls.pinned_sha256, now.sha256);
    }
    return write_private_file(tls.pinned_cert_file, now.pem);
}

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
    // libpq checks a pin as the only trusted root, which a certificate issued by a CA cannot be
    // without that CA: such a server connects as the mode says, unverified, as before.
    if (engine == Engine::Postgres && !probe.value().certificate.self_signed) {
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
    return changed_message(pinned, now);
}

}  // namespace db
