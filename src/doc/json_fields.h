// Reading the fields of a variant payload in either JSON form: an object (any member order,
// unknown members ignored) or an array (fields in declaration order). Errors are the reader's
// own messages, shown to whoever sent the payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace db::json_fields {

using Json = nlohmann::ordered_json;

class FieldReader {
  public:
    // `body` is the value under the variant's name; `what` names the variant in messages.
    FieldReader(const Json& body, std::string_view what, std::size_t field_count);

    bool text(std::size_t index, std::string_view name, std::string& out);
    bool u64(std::size_t index, std::string_view name, std::uint64_t& out);
    bool u16(std::size_t index, std::string_view name, std::uint16_t& out);
    // Null or missing gives no value.
    bool optional_text(std::size_t index, std::string_view name, std::optional<std::string>& out);

    // The first error met, empty while everything read well.
    const std::string& error() const { return error_; }
    bool ok() const { return error_.empty(); }

  private:
    const Json* find(std::size_t index, std::string_view name, bool required);
    bool fail(std::string message);

    const Json& body_;
    std::string what_;
    std::size_t field_count_;
    std::string error_;
};

// Splits a payload into the variant name and its body: a JSON object with exactly one member.
// Returns false with a message in `error` when the text is not JSON or not of that shape.
bool split_variant(std::string_view payload, std::string& name, Json& body, std::string& error);

// "invalid type: <kind>" wording for a value of the wrong kind.
std::string kind_name(const Json& value);

}  // namespace db::json_fields
