/*
 * Decodes one binary array value into a bracketed list. The header is checked step by step against
 * the value's size and the column's declared type, and shapes that are not listed return a note
 * rather than an error. Each element is then read as a length and its bytes, turned into text by
 * its type, and appended to an output that stops growing at a cap. Malformed bytes end the whole
 * decode with an error, even when the output is already full.
 */
#include "engines/pg_array.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engines/pg_binary.h"
#include "engines/pg_json.h"
#include "engines/pg_numeric.h"
#include "engines/pg_scalar.h"
#include "engines/result_set.h"

namespace db {
namespace {

// Gate for element_text, whose default case treats the bytes as plain text. A binary type added
// here without its own case there would be shown as quoted raw bytes.
bool supported_element(PgOid oid) {
    switch (oid) {
        case k_pg_bool:
        case k_pg_name:
        case k_pg_int8:
        case k_pg_int2:
        case k_pg_int4:
        case k_pg_text:
        case k_pg_json:
        case k_pg_float4:
        case k_pg_float8:
        case k_pg_bpchar:
        case k_pg_varchar:
        case k_pg_date:
        case k_pg_time:
        case k_pg_timestamp:
        case k_pg_timestamptz:
        case k_pg_numeric:
        case k_pg_uuid:
        case k_pg_jsonb:
            return true;
        default:
            return false;
    }
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                // Without the cast, a platform with signed char would see UTF-8 bytes as negative
                // and escape them as control characters.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out.push_back(k_hex[static_cast<unsigned char>(c) >> 4]);
                    out.push_back(k_hex[static_cast<unsigned char>(c) & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// Reads a big-endian integer whose size must equal that of T, neither shorter nor longer.
template <class T>
bool read_exact(std::string_view raw, T& out) {
    if (raw.size() != sizeof(T)) {
        return false;
    }
    std::uint64_t bits = 0;
    for (const char c : raw) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
    }
    // Narrowing through the unsigned type of the same width restores the sign: the bytes FF FE
    // give 0xFFFE, which becomes -2 as a 16-bit integer.
    if constexpr (sizeof(T) == 2) {
        out = static_cast<T>(static_cast<std::uint16_t>(bits));
    } else if constexpr (sizeof(T) == 4) {
        out = static_cast<T>(static_cast<std::uint32_t>(bits));
    } else {
        out = static_cast<T>(bits);
    }
    return true;
}

// Reads the bits as an unsigned integer U of the same size, which settles the byte order, then
// copies them into the float. 3F 80 00 00 becomes 1.0.
template <class F, class U>
bool read_float(std::string_view raw, F& out) {
    U bits = 0;
    if (!read_exact(raw, bits)) {
        return false;
    }
    static_assert(sizeof(F) == sizeof(U));
    std::memcpy(&out, &bits, sizeof out);
    return true;
}

// An error passes through unquoted, so the caller still sees a failure and not a string.
Outcome<std::string> quoted(Outcome<std::string> text) {
    if (!text) {
        return text;
    }
    std::string out;
    append_json_string(out, text.value());
    return out;
}

// Numbers, booleans and JSON come back bare; dates, times, UUIDs and text come back as quoted JSON
// strings. The name is used only for error messages.
Outcome<std::string> element_text(PgOid oid, const std::string& name, std::string_view raw) {
    const Error wrong_length{"invalid " + name + " array element length"};
    switch (oid) {
        case k_pg_bool:
            if (raw.size() != 1 || static_cast<unsigned char>(raw[0]) > 1) {
                return Error{"invalid PostgreSQL bool array element"};
            }
            return std::string(raw[0] == 0 ? "false" : "true");
        case k_pg_int2: {
            std::int16_t v = 0;
            return read_exact(raw, v) ? Outcome<std::string>(std::to_string(v)) : wrong_length;
        }
        case k_pg_int4: {
            std::int32_t v = 0;
            return read_exact(raw, v) ? Outcome<std::string>(std::to_string(v)) : wrong_length;
        }
        case k_pg_int8: {
            std::int64_t v = 0;
            return read_exact(raw, v) ? Outcome<std::string>(std::to_string(v)) : wrong_length;
        }
        case k_pg_float4: {
            float v = 0;
            return read_float<float, std::uint32_t>(raw, v)
                       ? Outcome<std::string>(shortest_float_text(v))
                       : wrong_length;
        }
        case k_pg_float8: {
            double v = 0;
            return read_float<double, std::uint64_t>(raw, v)
                       ? Outcome<std::string>(shortest_float_text(v))
                       : wrong_length;
        }
        case k_pg_numeric:
            return PgNumeric::decode(raw);
        case k_pg_json:
        case k_pg_jsonb:
            return pg_json_text(raw, oid == k_pg_jsonb);
        case k_pg_date:
            return quoted(pg_date_text(raw));
        case k_pg_time:
            return quoted(pg_time_text(raw));
        case k_pg_timestamp:
        case k_pg_timestamptz:
            return quoted(pg_timestamp_text(raw, oid == k_pg_timestamptz));
        case k_pg_uuid:
            return quoted(pg_uuid_text(raw));
        default:
            // Given the gate in supported_element, the types left for this case are name, text,
            // bpchar and varchar.
            return quoted(to_valid_utf8(raw));
    }
}

// Length of the UTF-8 character starting with this byte; 1 for a stray byte.
std::size_t utf8_width(unsigned char lead) {
    if (lead >= 0xF0) {
        return 4;
    }
    if (lead >= 0xE0) {
        return 3;
    }
    if (lead >= 0xC0) {
        return 2;
    }
    return 1;
}

// Appends whole characters up to the output cap; once one does not fit, nothing more is taken.
class CappedOutput {
  public:
    void append(std::string_view piece) {
        if (full_) {
            return;
        }
        // The common case takes the piece whole; only the piece that crosses the cap is walked
        // character by character.
        if (out_.size() + piece.size() <= PgArray::k_max_output) {
            out_.append(piece);
            return;
        }
        std::size_t taken = 0;
        while (taken < piece.size()) {
            // The width is clamped to what is left of the piece, so a lead byte near its end
            // cannot push the count past it.
            const std::size_t width = std::min(utf8_width(static_cast<unsigned char>(piece[taken])),
                                               piece.size() - taken);
            if (out_.size() + taken + width > PgArray::k_max_output) {
                break;
            }
            taken += width;
        }
        out_.append(piece.substr(0, taken));
        // Set even when part of the piece went in. Otherwise a later, shorter piece could still
        // fit and the list would have a hole in the middle.
        full_ = true;
    }
    bool full() const { return full_; }
    std::string take() && { return std::move(out_); }

  private:
    // The opening bracket counts towards the cap.
    std::string out_ = "[";
    bool full_ = false;
};

}  // namespace

// For an int4 array holding 7 and NULL, the 20 header bytes are followed by length 4 with 00 00 00
// 07 and by length -1, and the result is [7, NULL].
Outcome<std::string> PgArray::decode(std::string_view raw, const PgType& column_type) {
    const Error truncated_header{"truncated PostgreSQL array header"};
    PgReader reader(raw);
    std::int32_t ndim = 0;
    if (!reader.read_i32(ndim)) {
        return truncated_header;
    }
    if (ndim < 0) {
        return Error{"invalid PostgreSQL array dimensions"};
    }
    // Twelve fixed bytes hold the dimension count, flags and element OID; each dimension adds a
    // length and a lower bound of four bytes each. One dimension makes 20. The sum is 64-bit, so a
    // huge count cannot wrap round and pass the size test, and the header reads below can ignore
    // their results.
    const std::uint64_t header = 12 + 8 * static_cast<std::uint64_t>(ndim);
    if (raw.size() < header) {
        return truncated_header;
    }
    if (!column_type.is_array) {
        return Error{"expected PostgreSQL array type"};
    }
    std::int32_t flags = 0;
    std::int32_t element_oid = 0;
    reader.read_i32(flags);
    reader.read_i32(element_oid);
    if (element_oid < 0) {
        return Error{"invalid PostgreSQL array element OID"};
    }
    if (static_cast<PgOid>(element_oid) != column_type.element_oid) {
        return Error{"PostgreSQL array element OID does not match its declared type"};
    }
    const std::string display = pg_display_name(column_type);
    // An array without dimensions is the header alone. It returns before the element type is
    // looked at, so an empty array of an unsupported type still shows as [].
    if (ndim == 0) {
        if (raw.size() != 12) {
            return Error{"invalid PostgreSQL empty array length"};
        }
        return std::string("[]");
    }
    if (ndim > 1) {
        return "<" + display + ": " + std::to_string(ndim) + "-dimensional array unsupported>";
    }
    std::int32_t length = 0;
    std::int32_t lower_bound = 0;
    reader.read_i32(length);
    // The lower bound is not shown; reading it moves the reader on to the first element.
    reader.read_i32(lower_bound);
    if (length < 0) {
        return Error{"negative PostgreSQL array length"};
    }
    if (length > k_max_elements) {
        return "<" + display + ": " + std::to_string(length) +
               " elements exceeds display limit of " + std::to_string(k_max_elements) + ">";
    }
    if (!supported_element(column_type.element_oid)) {
        return "<" + display + ": unsupported array element type " + column_type.element_name + ">";
    }

    CappedOutput out;
    // The loop runs on after the output is full, so that damage in later elements is still
    // reported and the check for trailing bytes holds.
    for (std::int32_t i = 0; i < length; ++i) {
        std::int32_t size = 0;
        if (!reader.read_i32(size)) {
            return Error{"truncated PostgreSQL array element length"};
        }
        // A length of -1 marks a null element. It is written without quotes, which tells it apart
        // from the text "NULL".
        std::string text = "NULL";
        if (size != -1) {
            // Has to come before the cast to size_t, which would turn a negative length into a
            // huge one.
            if (size < 0) {
                return Error{"negative PostgreSQL array element length"};
            }
            std::string_view bytes;
            if (!reader.read_bytes(static_cast<std::size_t>(size), bytes)) {
                return Error{"truncated PostgreSQL array element"};
            }
            auto decoded = element_text(column_type.element_oid, column_type.element_name, bytes);
            if (!decoded) {
                return decoded;
            }
            text = std::move(decoded).value();
        }
        if (i > 0) {
            out.append(", ");
        }
        out.append(text);
    }
    if (reader.remaining() != 0) {
        return Error{"invalid trailing PostgreSQL array bytes"};
    }
    const bool cut = out.full();
    std::string result = std::move(out).take();
    // The longer ending takes 16 bytes in UTF-8, so the result is at most 16,384 bytes long.
    result += cut ? "]… [truncated]" : "]";
    return result;
}

}  // namespace db
