/*
 * Turns the raw bytes of one binary value into a display cell. Arrays go to their own decoder
 * first; other values are dispatched by OID to the fixed-width readers here or to the
 * text-producing decoders. Decoder failures pass through as errors, and decoded text is cut to the
 * cell limit on its way out. Nothing is kept between calls.
 */
#include "engines/pg_values.h"

#include <cstdint>
#include <cstring>

#include "engines/pg_array.h"
#include "engines/pg_binary.h"
#include "engines/pg_json.h"
#include "engines/pg_numeric.h"
#include "engines/pg_scalar.h"

namespace db {
namespace {

// Takes the decoder's result whole, so pg_cell can wrap each call directly; an error keeps its
// message and never reaches limit_text.
Outcome<Cell> text_cell(Outcome<std::string> text) {
    if (!text) {
        return Error{text.error()};
    }
    return Cell::text(limit_text(std::move(text).value()));
}

Outcome<Cell> integer_cell(std::string_view raw, std::size_t width, const char* name) {
    if (raw.size() != width) {
        return Error{std::string("invalid ") + name + " length"};
    }
    std::uint64_t bits = 0;
    for (const char c : raw) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
    }
    // The bytes were gathered most significant first. Narrowing to the column's own width before
    // widening restores the sign: int2 bytes FF FE give 0xFFFE, which becomes -2 rather than
    // 65534.
    std::int64_t value = 0;
    switch (width) {
        case 2:
            value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits));
            break;
        case 4:
            value = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
            break;
        default:
            value = static_cast<std::int64_t>(bits);
    }
    return Cell::integer(value);
}

Outcome<Cell> float_cell(std::string_view raw, bool single) {
    PgReader reader(raw);
    if (single) {
        std::int32_t bits = 0;
        // The exact size test also rejects surplus bytes, which a successful read alone would not
        // show.
        if (raw.size() != 4 || !reader.read_i32(bits)) {
            return Error{"invalid float4 length"};
        }
        float value = 0;
        // Copies the bit pattern; a plain conversion would turn 0x3F800000 into 1065353216 instead
        // of 1.0.
        std::memcpy(&value, &bits, sizeof value);
        return Cell::real(value);
    }
    std::int64_t bits = 0;
    if (raw.size() != 8 || !reader.read_i64(bits)) {
        return Error{"invalid float8 length"};
    }
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return Cell::real(value);
}

}  // namespace

Outcome<Cell> pg_cell(const PgType& type, std::string_view raw) {
    // Must come before the switch, which has no array OIDs: an int4[] value would otherwise end as
    // a placeholder.
    if (type.is_array) {
        return text_cell(PgArray::decode(raw, type));
    }
    switch (type.oid) {
        case k_pg_bool:
            if (raw.size() != 1) {
                return Error{"invalid bool length"};
            }
            return Cell::text(raw[0] != 0 ? "true" : "false");
        case k_pg_bytea:
            // Only the length is kept, not the content.
            return Cell::binary(raw.size());
        case k_pg_name:
        case k_pg_text:
        case k_pg_bpchar:
        case k_pg_varchar:
            // Repair comes before the cut, because limit_text finds character boundaries by
            // stepping back over continuation bytes.
            return Cell::text(limit_text(to_valid_utf8(raw)));
        case k_pg_int2:
            return integer_cell(raw, 2, "int2");
        case k_pg_int4:
            return integer_cell(raw, 4, "int4");
        case k_pg_int8:
            return integer_cell(raw, 8, "int8");
        case k_pg_float4:
            return float_cell(raw, true);
        case k_pg_float8:
            return float_cell(raw, false);
        case k_pg_json:
        case k_pg_jsonb:
            return text_cell(pg_json_text(raw, type.oid == k_pg_jsonb));
        case k_pg_date:
            return text_cell(pg_date_text(raw));
        case k_pg_time:
            return text_cell(pg_time_text(raw));
        case k_pg_timestamp:
        case k_pg_timestamptz:
            return text_cell(pg_timestamp_text(raw, type.oid == k_pg_timestamptz));
        case k_pg_numeric:
            return text_cell(PgNumeric::decode(raw));
        case k_pg_uuid:
            return text_cell(pg_uuid_text(raw));
        default:
            // Types without a decoder still give a cell, such as "<inet: binary value>", rather
            // than an error.
            return Cell::text("<" + type.name + ": binary value>");
    }
}

}  // namespace db
