// What the PostgreSQL engine knows about a column's type: its name and, for arrays, the element
// type. The binary decoders choose their rules by OID; names only appear in display texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace db {

using PgOid = std::uint32_t;

inline constexpr PgOid k_pg_bool = 16;
inline constexpr PgOid k_pg_bytea = 17;
inline constexpr PgOid k_pg_name = 19;
inline constexpr PgOid k_pg_int8 = 20;
inline constexpr PgOid k_pg_int2 = 21;
inline constexpr PgOid k_pg_int4 = 23;
inline constexpr PgOid k_pg_text = 25;
inline constexpr PgOid k_pg_json = 114;
inline constexpr PgOid k_pg_float4 = 700;
inline constexpr PgOid k_pg_float8 = 701;
inline constexpr PgOid k_pg_bpchar = 1042;
inline constexpr PgOid k_pg_varchar = 1043;
inline constexpr PgOid k_pg_date = 1082;
inline constexpr PgOid k_pg_time = 1083;
inline constexpr PgOid k_pg_timestamp = 1114;
inline constexpr PgOid k_pg_timestamptz = 1184;
inline constexpr PgOid k_pg_interval = 1186;
inline constexpr PgOid k_pg_numeric = 1700;
inline constexpr PgOid k_pg_uuid = 2950;
inline constexpr PgOid k_pg_jsonb = 3802;

struct PgType {
    PgOid oid = 0;
    std::string name;  // pg_type.typname: "_int4" for int4[]
    bool is_array = false;
    PgOid element_oid = 0;
    std::string element_name;
    // False for a type without a binary send function (aclitem, gtsvector) and for arrays of
    // one: a statement with such a column is read in the text format.
    bool binary_output = true;
};

// The types every server has under fixed OIDs (the decoded ones, their arrays and a few common
// others); anything else is looked up in pg_type.
std::optional<PgType> builtin_pg_type(PgOid oid);

// An array type shows as its element type's name followed by "[]" ("int4[]" for "_int4"); any
// other type by its name.
std::string pg_display_name(const PgType& type);

}  // namespace db
