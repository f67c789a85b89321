/*
 * Turns the JSON payload of one variant into typed fields and keeps one message when something
 * does not fit. split_variant yields the variant's name and body; a FieldReader built over such a
 * body serves typed getters, which fetch each value through find and check its kind. They all
 * report through fail, and after a failure find gives nothing more, so a caller can read its
 * fields in a row and check ok() at the end. The reader refers to the body without copying it, so
 * the body must outlive the reader.
 */
#include "doc/json_fields.h"

#include <limits>

namespace db::json_fields {

// Booleans, strings and numbers are quoted back, so -3 reads "integer `-3`" and a string appears
// as JSON with its quotes and escapes. Maps, sequences and bytes give only their kind, which keeps
// messages short for large values.
std::string kind_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string:
            return "string " + value.dump();
        case Json::value_t::number_integer:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case Json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case Json::value_t::object:
            return "map";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::binary:
            return "bytes";
        case Json::value_t::discarded:
            return "invalid value";
    }
    return "value";
}

FieldReader::FieldReader(const Json& body, std::string_view what, std::size_t field_count)
    : body_(body), what_(what), field_count_(field_count) {
    // Array items carry no names, so a wrong length cannot tell which field is absent: 2 items for
    // 3 fields stop here with "invalid length 2". An object's size is not checked; its missing
    // members come to light in find.
    if (body_.is_array()) {
        if (body_.size() != field_count_) {
            fail("invalid length " + std::to_string(body_.size()) + ", expected struct variant " +
                 what_ + " with " + std::to_string(field_count_) + " elements");
        }
    } else if (!body_.is_object()) {
        fail("invalid type: " + kind_name(body_) + ", expected struct variant " + what_);
    }
}

// The false result lets a getter record its message and leave in one statement. Later messages are
// dropped, so error() names the first problem in reading order.
bool FieldReader::fail(std::string message) {
    if (error_.empty()) {
        error_ = std::move(message);
    }
    return false;
}

const Json* FieldReader::find(std::size_t index, std::string_view name, bool required) {
    // After a wrong-length array the positions would no longer match the fields, so nothing is
    // read once an error is set.
    if (!ok()) {
        return nullptr;
    }
    if (body_.is_array()) {
        // An array item cannot be absent, so `required` plays no part here; a null item is
        // returned as a value for the getter to judge.
        return index < body_.size() ? &body_[index] : nullptr;
    }
    auto it = body_.find(name);
    if (it == body_.end()) {
        if (required) {
            fail("missing field `" + std::string(name) + "`");
        }
        return nullptr;
    }
    return &*it;
}

bool FieldReader::text(std::size_t index, std::string_view name, std::string& out) {
    const Json* v = find(index, name, true);
    if (!v) {
        return false;
    }
    if (!v->is_string()) {
        return fail("invalid type: " + kind_name(*v) + ", expected a string for `" +
                    std::string(name) + "`");
    }
    out = v->get<std::string>();
    return true;
}

bool FieldReader::u64(std::size_t index, std::string_view name, std::uint64_t& out) {
    const Json* v = find(index, name, true);
    if (!v) {
        return false;
    }
    // The parser stores 5 as unsigned and -5 as signed, and is_number_integer is true for both, so
    // unsigned is tested first. What reaches the second test is a wrong value (-5); 5.0 or "5" is
    // a wrong type.
    if (v->is_number_unsigned()) {
        out = v->get<std::uint64_t>();
        return true;
    }
    if (v->is_number_integer()) {
        return fail("invalid value: " + kind_name(*v) + ", expected u64 for `" + std::string(name) +
                    "`");
    }
    return fail("invalid type: " + kind_name(*v) + ", expected u64 for `" + std::string(name) +
                "`");
}

bool FieldReader::u16(std::size_t index, std::string_view name, std::uint16_t& out) {
    std::uint64_t wide = 0;
    const Json* v = find(index, name, true);
    if (!v) {
        return false;
    }
    if (v->is_number_unsigned()) {
        wide = v->get<std::uint64_t>();
        // Checked while still 64 bits wide, since the cast would turn 65536 into 0; 65535 is the
        // largest value accepted.
        if (wide > std::numeric_limits<std::uint16_t>::max()) {
            return fail("invalid value: " + kind_name(*v) + ", expected u16 for `" +
                        std::string(name) + "`");
        }
        out = static_cast<std::uint16_t>(wide);
        return true;
    }
    if (v->is_number_integer()) {
        return fail("invalid value: " + kind_name(*v) + ", expected u16 for `" + std::string(name) +
                    "`");
    }
    return fail("invalid type: " + kind_name(*v) + ", expected u16 for `" + std::string(name) +
                "`");
}

bool FieldReader::optional_text(std::size_t index, std::string_view name,
                                std::optional<std::string>& out) {
    const Json* v = find(index, name, false);
    // find returns null both for a failure and for an absent member, so the error state must be
    // checked before null is taken to mean "no value".
    if (!ok()) {
        return false;
    }
    if (!v || v->is_null()) {
        out.reset();
        return true;
    }
    if (!v->is_string()) {
        return fail("invalid type: " + kind_name(*v) + ", expected a string or null for `" +
                    std::string(name) + "`");
    }
    out = v->get<std::string>();
    return true;
}

bool split_variant(std::string_view payload, std::string& name, Json& body, std::string& error) {
    Json root;
    try {
        root = Json::parse(payload.begin(), payload.end());
    } catch (const Json::exception& e) {
        error = e.what();
        return false;
    }
    // A bare string such as "Ping" is valid JSON but stops here, and {} stops at the size check
    // with "invalid length 0". `name` and `body` are assigned only after both checks, so a failure
    // leaves them as they were.
    if (!root.is_object()) {
        error = "invalid type: " + kind_name(root) + ", expected a map with a single key";
        return false;
    }
    if (root.size() != 1) {
        error =
            "invalid length " + std::to_string(root.size()) + ", expected a map with a single key";
        return false;
    }
    auto it = root.begin();
    name = it.key();
    body = std::move(it.value());
    return true;
}

}  // namespace db::json_fields
