// 128-bit identifiers of connections, saved queries and operations: random version 4 UUIDs,
// written as hyphenated lower-case text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace db {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // Version 4 from the system's random source.
    static Uuid random_v4();
    // Accepts the standard textual forms: hyphenated, braced, 32 hex digits, "urn:uuid:".
    static std::optional<Uuid> parse(std::string_view text);
    // Hyphenated lower case.
    std::string to_string() const;

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;
};

}  // namespace db
