// What may be said of a libpq connection string: never the string itself, which may hold a
// password, and never a message that repeats it.
#pragma once

#include <string>

namespace db::sync {

// "host:port/database as user" as libpq parses the string; false when it does not parse (the
// description then says only that).
bool describe_conninfo(const std::string& conninfo, std::string& description);

// `message` without the connection string or its password, wherever libpq quoted them.
std::string scrub_conninfo(std::string message, const std::string& conninfo);

// Without the line ends and spaces libpq puts after its messages.
std::string trimmed(std::string text);

}  // namespace db::sync
