// The operation interface: how the runtime hands a request of some kind to the root widget, and
// the answers it gets back. Operations are local requests (they never travel to collaborators);
// a long one is tracked under an id the runtime picks and finished by polling.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm_actions::operation {

// 128-bit identifier of one started operation; written as a hyphenated lower-case UUID.
struct OperationId {
    std::uint64_t high = 0;
    std::uint64_t low = 0;

    // A random (version 4) id.
    static OperationId random();
    static std::optional<OperationId> parse(std::string_view text);
    std::string to_string() const;

    bool operator==(const OperationId&) const = default;
};

// A byte the runtime passes with each request, untouched. The values the runtime itself uses:
using ExecutionMode = std::uint8_t;
inline constexpr ExecutionMode k_mode_declined = 0;   // not meant for the receiver
inline constexpr ExecutionMode k_mode_tracked = 1;    // started, then polled until finished
inline constexpr ExecutionMode k_mode_immediate = 2;  // run at once, answered with the outcome

enum class AnswerKind {
    Declined,               // the request is not for this receiver
    Running,                // accepted and tracked (start), or no news (poll)
    Completed,              // finished successfully
    Failed,                 // failed with a message
    FailedWithCode,         // failed with a machine-readable code and a message
    CancellationRequested,  // a cancel was started; carries a message and the operation id
};

struct OperationAnswer {
    AnswerKind kind = AnswerKind::Declined;
    std::string code;
    std::string message;
    std::optional<OperationId> id;
    // Set by the receiver when the finished operation changed what its window shows (a connection
    // opened, a table browsed): the search surface then closes to reveal the window.
    bool reveals_window = false;

    static OperationAnswer declined();
    static OperationAnswer running();
    static OperationAnswer completed(bool reveals_window = false);
    static OperationAnswer failed(std::string message);
    static OperationAnswer failed_with_code(std::string code, std::string message,
                                            bool reveals_window = false);
    static OperationAnswer cancellation_requested(std::string message, OperationId id);

    bool is_finished() const { return kind != AnswerKind::Running; }
    // The automation form: "completed", "failed: M", "failed C: M", "declined", "running",
    // "cancellation requested: M".
    std::string to_text() const;

    bool operator==(const OperationAnswer&) const = default;
};

// Implemented by a root widget that accepts operations. Called on the interface thread only.
class OperationInterface {
  public:
    // The name under which a widget answers query_interface for this interface.
    static constexpr std::string_view k_interface_name = "velm_actions.operation";
    virtual ~OperationInterface() = default;

    virtual std::vector<std::string> accepted_kinds() const = 0;
    // Runs the request at once: declined, completed or failed.
    virtual OperationAnswer run_now(ExecutionMode mode, std::string_view kind,
                                    std::string_view payload) = 0;
    // Starts the request: declined, running (tracked under `id`), completed or failed.
    virtual OperationAnswer start(OperationId id, ExecutionMode mode, std::string_view kind,
                                  std::string_view payload) = 0;
    // News of a tracked operation; with `cancel` set, asks for it to stop.
    virtual OperationAnswer poll(OperationId id, bool cancel) = 0;
};

}  // namespace velm_actions::operation
