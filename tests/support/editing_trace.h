// Reads the automerge-paper editing trace: a gzip-compressed JSON file whose "txns" each hold
// "patches" of [position, characters deleted, text inserted], and whose "endContent" is the text
// after all of them. Both a test and benchmarks replay it, so it lives with the test support code,
// which is in the tree whatever is built (benchmark folders are configured only in bench builds),
// and the benchmark fragments add this folder to their include path.
#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace db::test {

struct EditingTrace {
    struct Patch {
        std::size_t pos;
        std::size_t del;
        std::string ins;
    };
    std::vector<Patch> patches;
    std::string end;
};

// Where the shared data keeps the trace, beside the repository at `repo`.
inline std::filesystem::path automerge_paper_trace(const std::filesystem::path& repo) {
    return repo / ".." / "shared" / "data" / "editing-traces" / "automerge-paper.json.gz";
}

// The trace in `file`, or nothing when it cannot be decompressed or is not JSON.
inline std::optional<EditingTrace> read_editing_trace(const std::filesystem::path& file) {
    FILE* p = ::popen(("gzip -dc '" + file.string() + "'").c_str(), "r");
    if (!p) {
        return std::nullopt;
    }
    std::string text;
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
        text.append(buf, n);
    }
    if (::pclose(p) != 0) {
        return std::nullopt;
    }
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        return std::nullopt;
    }
    EditingTrace trace;
    for (const auto& txn : j["txns"]) {
        for (const auto& patch : txn["patches"]) {
            trace.patches.push_back({patch[0].get<std::size_t>(), patch[1].get<std::size_t>(),
                                     patch[2].get<std::string>()});
        }
    }
    trace.end = j["endContent"].get<std::string>();
    return trace;
}

}  // namespace db::test
