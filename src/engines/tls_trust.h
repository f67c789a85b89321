// The words for a pinned server that now presents another certificate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engines/connection_record.h"

namespace db {

// Reads the certificate the server presents now; when it differs from the pinned one, the
// warning naming both fingerprints. Nothing else is sent to the server.
std::optional<std::string> changed_certificate_message(Engine engine, const std::string& host,
                                                       std::uint16_t port, const TlsSettings& tls);

}  // namespace db
