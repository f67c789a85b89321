#include "search/resource_id.h"

namespace db::search {
namespace {

// The loop variable is unsigned so that bytes from 0x80 up still give a table index of 0 to 15:
// 0xC3 becomes "c3".
void append_hex(std::string& out, std::string_view part) {
    static constexpr char k_digits[] = "0123456789abcdef";
    for (unsigned char c : part) {
        out += k_digits[c >> 4];
        out += k_digits[c & 0x0F];
    }
}

}  // namespace

std::string hex_part(std::string_view part) {
    std::string out;
    out.reserve(part.size() * 2);
    append_hex(out, part);
    return out;
}

std::string part_resource_id(std::string_view kind, std::string_view connection_id,
                             std::initializer_list<std::string_view> parts) {
    std::size_t size = kind.size() + 1 + connection_id.size() * 2;
    for (auto p : parts)
        size += 1 + p.size() * 2;
    std::string out;
    out.reserve(size);
    out += kind;
    out += '/';
    append_hex(out, connection_id);
    // An empty part still adds its "/", so the number of parts stays visible.
    for (auto p : parts) {
        out += '/';
        append_hex(out, p);
    }
    return out;
}

// Works on its own copy, so build_catalog can extend one prefix for many columns.
std::string append_part(std::string id, std::string_view part) {
    id.reserve(id.size() + 1 + part.size() * 2);
    id += '/';
    append_hex(id, part);
    return id;
}

std::string column_owner_id(std::string_view column_id) {
    constexpr std::string_view k_column = "column/";
    if (!column_id.starts_with(k_column))
        return {};
    const auto last = column_id.rfind('/');
    if (last < k_column.size())
        return {};
    std::string out = "relation";
    out += column_id.substr(k_column.size() - 1, last - (k_column.size() - 1));
    return out;
}

std::string connection_resource_id(const Uuid& id) {
    return "connection:" + id.to_string();
}

std::string saved_query_resource_id(const Uuid& id) {
    return "saved-query:" + id.to_string();
}

}  // namespace db::search
