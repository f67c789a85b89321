#include "engines/tls_settings.h"

#include <array>
#include <utility>

namespace db {

namespace {

constexpr std::array<std::pair<TlsMode, std::string_view>, 5> k_modes{{
    {TlsMode::Disable, "disable"},
    {TlsMode::Prefer, "prefer"},
    {TlsMode::Require, "require"},
    {TlsMode::VerifyCa, "verify-ca"},
    {TlsMode::VerifyFull, "verify-full"},
}};

}  // namespace

std::string_view tls_mode_id(TlsMode mode) {
    for (const auto& [m, id] : k_modes) {
        if (m == mode) {
            return id;
        }
    }
    return "prefer";
}

std::optional<TlsMode> tls_mode_from_id(std::string_view id) {
    for (const auto& [m, text] : k_modes) {
        if (text == id) {
            return m;
        }
    }
    return std::nullopt;
}

bool TlsSettings::pin_applies() const {
    const TlsMode m = effective_mode();
    return pinned() && ca_file.empty() && (m == TlsMode::Prefer || m == TlsMode::Require);
}

bool TlsSettings::server_verified() const {
    const TlsMode m = effective_mode();
    return m == TlsMode::VerifyCa || m == TlsMode::VerifyFull || pin_applies();
}

}  // namespace db
