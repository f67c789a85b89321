#include "engines/mysql_tls.h"

#include <string_view>

#include "engines/mysql_handle.h"
#include "engines/tls_probe.h"
#include "engines/tls_trust.h"

namespace db {

namespace {

// Methods that prove the password without sending it: safe whoever answers.
constexpr std::string_view k_challenge_auth = "mysql_native_password,client_ed25519,parsec";
// Methods that hand the password to the server over TLS: only to a verified server.
constexpr std::string_view k_verified_auth = ",caching_sha2_password,sha256_password";
// Methods that send the password itself: only when the host name was checked too.
constexpr std::string_view k_full_auth = ",mysql_clear_password,dialog";

bool is_local_socket(const MysqlOptions& options) {
    return options.host == "localhost";
}

}  // namespace

Outcome<MysqlTlsPlan> plan_mysql_tls(const MysqlOptions& options) {
    const TlsSettings& tls = options.tls;
    MysqlTlsPlan plan;
    plan.cert_file = tls.cert_file;
    plan.key_file = tls.key_file;
    plan.allowed_auth = std::string(k_challenge_auth);
    const TlsMode mode = tls.effective_mode();
    if (mode == TlsMode::Disable) {
        plan.use_tls = false;
        return plan;
    }
    if (tls.server_verified() && is_local_socket(options)) {
        return Error{
            "A verified TLS connection needs a TCP host: use 127.0.0.1 instead of "
            "localhost, which means the local socket"};
    }
    plan.require_tls = mode != TlsMode::Prefer || tls.pin_applies();
    if (tls.pin_applies()) {
        Outcome<ServerCertificate> pinned = read_certificate_file(tls.pinned_cert_file);
        if (!pinned) {
            return Error{pinned.error()};
        }
        if (!tls.pinned_sha256.empty() && pinned.value().sha256 != tls.pinned_sha256) {
            return Error{"The pinned certificate file " + tls.pinned_cert_file +
                         " no longer holds the certificate that was accepted"};
        }
        plan.peer_sha1 = pinned.value().sha1;
        plan.allowed_auth += k_verified_auth;
    } else if (mode == TlsMode::VerifyCa) {
        Outcome<TlsProbe> probe =
            probe_server_tls(Engine::Mysql, options.host, options.port, true, tls.ca_file);
        if (!probe) {
            return Error{probe.error()};
        }
        if (!probe.value().offered) {
            return Error{"The server at " + options.host +
                         " does not offer TLS, which this connection requires"};
        }
        plan.peer_sha1 = probe.value().certificate.sha1;
        plan.allowed_auth += k_verified_auth;
    } else if (mode == TlsMode::VerifyFull && !tls.server_name.empty()) {
        // Connector/C would check the tunnel's 127.0.0.1: the probe checks the chain and the
        // typed name, and the connection then takes only that certificate.
        Outcome<TlsProbe> probe = probe_server_tls(Engine::Mysql, options.host, options.port, true,
                                                   tls.ca_file, tls.server_name);
        if (!probe) {
            return Error{probe.error()};
        }
        if (!probe.value().offered) {
            return Error{"The server at " + tls.server_name +
                         " does not offer TLS, which this connection requires"};
        }
        plan.peer_sha1 = probe.value().certificate.sha1;
        plan.allowed_auth += k_verified_auth;
        plan.allowed_auth += k_full_auth;
    } else if (mode == TlsMode::VerifyFull) {
        plan.verify_chain = true;
        plan.ca_file = tls.ca_file;
        plan.allowed_auth += k_verified_auth;
        plan.allowed_auth += k_full_auth;
    }
    return plan;
}

void apply_mysql_tls(MYSQL* m, const MysqlTlsPlan& plan) {
    if (plan.use_tls) {
        // Connector/C's "enforce" asks for TLS when the server offers it and still connects in
        // clear to a server that does not; require_tls is checked once connected.
        my_bool use_tls = 1;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &use_tls);
        my_bool verify = plan.verify_chain ? 1 : 0;
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
        if (!plan.ca_file.empty()) {
            mysql_optionsv(m, MYSQL_OPT_SSL_CA, plan.ca_file.c_str());
        }
        if (!plan.cert_file.empty()) {
            mysql_optionsv(m, MYSQL_OPT_SSL_CERT, plan.cert_file.c_str());
        }
        if (!plan.key_file.empty()) {
            mysql_optionsv(m, MYSQL_OPT_SSL_KEY, plan.key_file.c_str());
        }
        if (!plan.peer_sha1.empty()) {
            mysql_optionsv(m, MARIADB_OPT_TLS_PEER_FP, plan.peer_sha1.c_str());
        }
    }
    // Whoever answers an unverified connection may ask for the password in clear or have it
    // sent over TLS to them; the server's RSA key is never fetched over such a connection.
    mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, plan.allowed_auth.c_str());
}

std::string mysql_connect_error_text(MYSQL* m, const MysqlOptions& options) {
    const std::string text = mysql_error_text(m);
    static constexpr std::string_view k_refused = "couldn't be found in restricted_auth";
    if (text.find(k_refused) != std::string::npos) {
        const std::size_t open = text.find('\'');
        const std::size_t close = text.find('\'', open + 1);
        const std::string method = open != std::string::npos && close != std::string::npos
                                       ? text.substr(open + 1, close - open - 1)
                                       : std::string("an authentication method");
        if (method == "mysql_clear_password" || method == "dialog") {
            return "This account uses " + method +
                   ", which sends the password itself; use TLS mode verify-full for this "
                   "connection";
        }
        if (method == "caching_sha2_password" || method == "sha256_password") {
            return "This account uses " + method +
                   "; enable TLS or pin the server certificate for this connection";
        }
        return "This account uses " + method + ", which the client does not allow";
    }
    if (options.tls.pin_applies()) {
        if (std::optional<std::string> changed = changed_certificate_message(
                Engine::Mysql, options.host, options.port, options.tls)) {
            return *changed;
        }
    }
    return text;
}

}  // namespace db
