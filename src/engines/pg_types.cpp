/*
 * Resolves a fixed set of PostgreSQL type OIDs without asking the server. A binary search over a
 * constant table finds the row, which is copied into a PgType; for an array, a second search
 * supplies the element's name. An OID outside the table is an ordinary outcome, returned as
 * nothing, and display names are built from the PgType alone.
 */
#include "engines/pg_types.h"

#include <array>

namespace db {
namespace {

// Rows must stay in ascending OID order, and the array's declared size must match their number: a
// larger size would append zeroed rows, whose OID 0 breaks that order.
struct BuiltinType {
    PgOid oid;
    const char* name;
    PgOid element_oid;  // 0 for a type that is not an array
};

// Sorted by OID for the binary search below.
constexpr std::array<BuiltinType, 63> k_builtin_types{{
    {16, "bool", 0},          {17, "bytea", 0},
    {18, "char", 0},          {19, "name", 0},
    {20, "int8", 0},          {21, "int2", 0},
    {23, "int4", 0},          {25, "text", 0},
    {26, "oid", 0},           {114, "json", 0},
    {142, "xml", 0},          {143, "_xml", 142},
    {199, "_json", 114},      {600, "point", 0},
    {650, "cidr", 0},         {651, "_cidr", 650},
    {700, "float4", 0},       {701, "float8", 0},
    {774, "macaddr8", 0},     {790, "money", 0},
    {791, "_money", 790},     {829, "macaddr", 0},
    {869, "inet", 0},         {1000, "_bool", 16},
    {1001, "_bytea", 17},     {1002, "_char", 18},
    {1003, "_name", 19},      {1005, "_int2", 21},
    {1007, "_int4", 23},      {1009, "_text", 25},
    {1014, "_bpchar", 1042},  {1015, "_varchar", 1043},
    {1016, "_int8", 20},      {1021, "_float4", 700},
    {1022, "_float8", 701},   {1028, "_oid", 26},
    {1040, "_macaddr", 829},  {1041, "_inet", 869},
    {1042, "bpchar", 0},      {1043, "varchar", 0},
    {1082, "date", 0},        {1083, "time", 0},
    {1114, "timestamp", 0},   {1115, "_timestamp", 1114},
    {1182, "_date", 1082},    {1183, "_time", 1083},
    {1184, "timestamptz", 0}, {1185, "_timestamptz", 1184},
    {1186, "interval", 0},    {1187, "_interval", 1186},
    {1231, "_numeric", 1700}, {1266, "timetz", 0},
    {1270, "_timetz", 1266},  {1560, "bit", 0},
    {1562, "varbit", 0},      {1700, "numeric", 0},
    {2249, "record", 0},      {2278, "void", 0},
    {2287, "_record", 2249},  {2950, "uuid", 0},
    {2951, "_uuid", 2950},    {3802, "jsonb", 0},
    {3807, "_jsonb", 3802},
}};

const BuiltinType* find_builtin(PgOid oid) {
    std::size_t lo = 0;
    std::size_t hi = k_builtin_types.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (k_builtin_types[mid].oid < oid) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    // The search stops at the first row not below the wanted OID: 22 lands on the row of 23 and
    // fails the equality test, while an OID above 3807 leaves lo at the table's size, so the bound
    // is tested before indexing.
    if (lo < k_builtin_types.size() && k_builtin_types[lo].oid == oid) {
        return &k_builtin_types[lo];
    }
    return nullptr;
}

}  // namespace

std::optional<PgType> builtin_pg_type(PgOid oid) {
    const BuiltinType* found = find_builtin(oid);
    if (found == nullptr) {
        return std::nullopt;
    }
    // The final true is binary_output, so a type without binary output must not get a row.
    PgType type{oid, found->name, found->element_oid != 0, found->element_oid, {}, true};
    if (type.is_array) {
        const BuiltinType* element = find_builtin(found->element_oid);
        // An element without a row of its own shows as its number.
        type.element_name = element != nullptr ? element->name : std::to_string(found->element_oid);
    }
    return type;
}

std::string pg_display_name(const PgType& type) {
    return type.is_array ? type.element_name + "[]" : type.name;
}

}  // namespace db
