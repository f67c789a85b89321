// Identifiers of published resources. Connections and saved queries are named by their UUID
// ("connection:{}", "saved-query:{}"); every other resource by a kind word followed by "/" and
// each of its parts hex-encoded, the active connection's id first ("relation/<72 digits>/...").
// An encoded part never holds "/", so a name holding "/" cannot make two resources collide.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "engines/uuid.h"

namespace db::search {

// Each byte as two lower-case hexadecimal digits: "a/b" -> "612f62".
std::string hex_part(std::string_view part);

// kind + "/" + hex(connection id) + "/" + hex(part) for each part.
std::string part_resource_id(std::string_view kind, std::string_view connection_id,
                             std::initializer_list<std::string_view> parts = {});

// `id` followed by "/" and one more hex-encoded part.
std::string append_part(std::string id, std::string_view part);

// The relation a column resource ("column/<conn>/<schema>/<relation>/<column>") belongs to
// ("relation/<conn>/<schema>/<relation>"); empty for any other identifier.
std::string column_owner_id(std::string_view column_id);

std::string connection_resource_id(const Uuid& id);
std::string saved_query_resource_id(const Uuid& id);

}  // namespace db::search
