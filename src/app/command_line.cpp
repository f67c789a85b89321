#include "app/command_line.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "engines/uuid.h"

namespace db_client::app {

namespace {

namespace fs = std::filesystem;

CommandLineTarget refused(std::string message) {
    CommandLineTarget t;
    t.error = std::move(message);
    return t;
}

CommandLineTarget opens(db::ConnectionRecord record) {
    CommandLineTarget t;
    t.record = std::move(record);
    return t;
}

std::optional<std::string> percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        unsigned value = 0;
        if (i + 2 >= text.size())
            return std::nullopt;
        auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
        if (ec != std::errc() || end != text.data() + i + 3)
            return std::nullopt;
        out += static_cast<char>(value);
        i += 2;
    }
    return out;
}

// SQLite's URI form of a path, so "?mode=ro" can follow it.
std::string sqlite_uri(const std::string& path) {
    std::string out = "file:";
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20) {
            constexpr char digits[] = "0123456789ABCDEF";
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "?mode=ro";
}

CommandLineTarget file_target(const std::string& path, bool read_only) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec || !fs::is_regular_file(absolute, ec)) {
        return refused("No such database file: " + path);
    }
    db::ConnectionRecord r;
    r.id = db::Uuid::random_v4();
    r.engine = db::Engine::Sqlite;
    r.name = absolute.filename().string() + (read_only ? " (read-only)" : "");
    r.file_path = read_only ? sqlite_uri(absolute.string()) : absolute.string();
    return opens(std::move(r));
}

CommandLineTarget url_target(std::string_view url, db::Engine engine, std::string_view rest) {
    const std::string shown = std::string(url.substr(0, url.find("://") + 3)) + "…";
    // user@host:port/database; a query or fragment is not understood.
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view database = slash == std::string_view::npos ? "" : rest.substr(slash + 1);
    database = database.substr(0, database.find_first_of("?#"));
    std::string_view user;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        user = authority.substr(0, at);
        authority = authority.substr(at + 1);
        if (user.find(':') != std::string_view::npos) {
            return refused(
                "A password is never taken from the command line; the URL was ignored. "
                "Enter the password in the connection dialog.");
        }
    }
    std::string_view host = authority;
    std::uint16_t port = engine == db::Engine::Postgres ? 5432 : 3306;
    if (const std::size_t colon = authority.rfind(':');
        colon != std::string_view::npos && authority.find(']') == std::string_view::npos) {
        host = authority.substr(0, colon);
        const std::string_view digits = authority.substr(colon + 1);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size() || value == 0 ||
            value > 65535) {
            return refused("Not a port number in " + shown);
        }
        port = static_cast<std::uint16_t>(value);
    }
    auto u = percent_decoded(user);
    auto h = percent_decoded(host);
    auto d = percent_decoded(database);
    if (!u || !h || !d || h->empty()) {
        return refused("Not a connection URL: " + shown);
    }
    db::ConnectionRecord r;
    r.id = db::Uuid::random_v4();
    r.engine = engine;
    r.host = *h;
    r.port = port;
    r.database = *d;
    r.user = *u;
    r.name = (r.database.empty() ? r.host : r.database) + " \u00b7 " + r.host;
    return opens(std::move(r));
}

}  // namespace

CommandLineTarget command_line_target(const std::vector<std::string>& args) {
    bool read_only = false;
    std::optional<std::string> table;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == k_readonly_flag) {
            read_only = true;
            continue;
        }
        if (a == k_table_flag) {
            if (i + 1 < args.size())
                table = args[++i];
            continue;
        }
        if (a.starts_with("-")) {
            // The launch flags, and Qt's own options (some take the next argument).
            static constexpr std::string_view with_value[] = {
                "-platform",           "-display",       "-style",
                "-qwindowgeometry",    "-qwindowtitle",  "-qwindowicon",
                "-platformpluginpath", "-platformtheme", "-session"};
            if (std::find(std::begin(with_value), std::end(with_value), a) != std::end(with_value))
                ++i;
            continue;
        }
        for (const auto& [scheme, engine] :
             {std::pair<std::string_view, db::Engine>{"postgresql://", db::Engine::Postgres},
              {"postgres://", db::Engine::Postgres},
              {"mysql://", db::Engine::Mysql},
              {"mariadb://", db::Engine::Mysql}}) {
            if (a.starts_with(scheme))
                return url_target(a, engine, std::string_view(a).substr(scheme.size()));
        }
        if (a.find("://") != std::string::npos)
            return refused("Not a connection URL this client knows");
        CommandLineTarget t = file_target(a, read_only);
        if (t.record)
            t.table = std::move(table);
        return t;
    }
    return {};
}

}  // namespace db_client::app
