/*
 * Creates, prints and parses operation ids, and builds the answers a receiver gives to a request.
 * An id is two 64-bit halves, written with the high half first, so printing and parsing must agree
 * on the digit order and on the hyphen places. The answer builders set just the fields their kind
 * uses and leave the others at their defaults.
 */
#include "actions/operation.h"

#include <random>

namespace velm_actions::operation {

OperationId OperationId::random() {
    // One generator per thread, seeded on that thread's first use, so concurrent calls share no
    // state and need no lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    OperationId id{rng(), rng()};
    // Clears the four version bits, then sets them to 4; they print as the 13th hex digit.
    id.high = (id.high & ~0xf000ULL) | 0x4000ULL;                       // version 4
    // Forces the top two bits to 10, so the first digit of the low half is 8, 9, a or b.
    id.low = (id.low & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;  // RFC 4122 variant
    return id;
}

std::string OperationId::to_string() const {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (int i = 0; i < 32; ++i) {
        std::uint64_t word = i < 16 ? high : low;
        // The most significant digit comes first: i = 0 shifts by 60, i = 15 by 0, and i = 16
        // starts again at 60 in the low half.
        int shift = (15 - (i % 16)) * 4;
        out.push_back(hex[(word >> shift) & 0xf]);
        // Counted in digits already written, which gives groups of 8, 4, 4, 4 and 12.
        if (i == 7 || i == 11 || i == 15 || i == 19)
            out.push_back('-');
    }
    return out;
}

std::optional<OperationId> OperationId::parse(std::string_view text) {
    // With the length fixed at 36 and four hyphens required below, exactly 32 digits remain, 16
    // for each half, so neither half can overflow.
    if (text.size() != 36)
        return std::nullopt;
    OperationId id;
    int digits = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Positions in the text, hyphens included, unlike the digit counts in to_string.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        std::uint64_t& word = digits < 16 ? id.high : id.low;
        word = (word << 4) | static_cast<std::uint64_t>(v);
        ++digits;
    }
    // Version and variant bits aren't checked, so any well-formed UUID is accepted, in either
    // letter case.
    return id;
}

OperationAnswer OperationAnswer::declined() {
    // The default kind is Declined, so an empty answer already says it.
    return {};
}

OperationAnswer OperationAnswer::running() {
    OperationAnswer a;
    a.kind = AnswerKind::Running;
    return a;
}

OperationAnswer OperationAnswer::completed(bool reveals_window) {
    OperationAnswer a;
    a.kind = AnswerKind::Completed;
    a.reveals_window = reveals_window;
    return a;
}

OperationAnswer OperationAnswer::failed(std::string message) {
    OperationAnswer a;
    a.kind = AnswerKind::Failed;
    a.message = std::move(message);
    return a;
}

OperationAnswer OperationAnswer::failed_with_code(std::string code, std::string message,
                                                  bool reveals_window) {
    OperationAnswer a;
    a.kind = AnswerKind::FailedWithCode;
    a.code = std::move(code);
    a.message = std::move(message);
    a.reveals_window = reveals_window;
    return a;
}

OperationAnswer OperationAnswer::cancellation_requested(std::string message, OperationId id) {
    OperationAnswer a;
    a.kind = AnswerKind::CancellationRequested;
    a.message = std::move(message);
    a.id = id;
    return a;
}

// The id and reveals_window don't appear in the text, so answers that differ only in those read
// the same.
std::string OperationAnswer::to_text() const {
    switch (kind) {
        case AnswerKind::Declined:
            return "declined";
        case AnswerKind::Running:
            return "running";
        case AnswerKind::Completed:
            return "completed";
        case AnswerKind::Failed:
            return "failed: " + message;
        case AnswerKind::FailedWithCode:
            return "failed " + code + ": " + message;
        case AnswerKind::CancellationRequested:
            return "cancellation requested: " + message;
    }
    return "declined";
}

}  // namespace velm_actions::operation
