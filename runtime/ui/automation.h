// The automation driver: runs a VELM_SCRIPT against the window, one command per line (see the
// runtime README for the commands). Each command prints one line on standard output; the first
// failing command prints its error on standard error and the script ends with status 1.
//
// Other runtime libraries add commands through register_command (operation, invoke, resources,
// search, save-answer). A handler gets the host and the arguments after the command name
// (JSON-string arguments already decoded) and returns the output line or an error.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm_ui::host {
class Host;
}

namespace velm_ui::automation {

struct CommandOutcome {
    bool ok = true;
    std::string text;  // the output line, or the error message

    static CommandOutcome success(std::string line) { return {true, std::move(line)}; }
    static CommandOutcome failure(std::string message) { return {false, std::move(message)}; }
};

using CommandHandler =
    std::function<CommandOutcome(host::Host& host, const std::vector<std::string>& args)>;

// Registers (or replaces) a command. Built-in commands cannot be replaced: false then.
bool register_command(std::string name, CommandHandler handler);

// Splits a script line into words: spaces separate, a JSON string is one word, "#" starts a
// comment outside strings. nullopt with `error` set for a malformed string.
std::optional<std::vector<std::string>> split_line(std::string_view line, std::string& error);

// Runs one command line. Empty and comment lines succeed with no output (text empty, ok).
CommandOutcome run_line(host::Host& host, std::string_view line);

// Runs a whole script, printing to `out` and `err`; returns the exit status (0 or 1).
int run_script(host::Host& host, const std::filesystem::path& path, std::ostream& out,
               std::ostream& err);

}  // namespace velm_ui::automation
