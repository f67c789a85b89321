// Replays the automerge-paper editing trace (about 260,000 single-character edits) into a text
// object and reports apply, load, merge, size and memory figures. The figures also go to
// $VELM_BENCH_BUILD/crdt-figures.txt, where the peer script reads them for its ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <malloc.h>

#include "bench_util.h"
#include "crdt/batch_workers.h"
#include "crdt/document.h"
#include "editing_trace.h"

namespace {

using Clock = std::chrono::steady_clock;
using velm_crdt::Document;
using velm_crdt::k_root;
using velm_crdt::Kind;

using Trace = db::test::EditingTrace;
using Patch = Trace::Patch;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

using bench::median;

// The field must include its colon, because the number is parsed from right behind it: "VmRSS:
// 5120 kB" gives 5120, as atol skips the blanks and stops at the unit. Returns 0 when no line
// starts with the field.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::atol(line.c_str() + std::string(field).size());
        }
    }
    return 0;
}

// Makes the kernel lower VmHWM to the current resident size; otherwise the peak reached while
// parsing the trace would hide the replay's own.
void reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// One change per edit, or every edit in one transaction.
Document replay(const Trace& trace, bool per_edit) {
    Document doc(velm_crdt::ActorId{1});
    auto t = doc.put_object(k_root, "text", Kind::Text).value();
    doc.commit();
    for (const Patch& p : trace.patches) {
        (void)doc.splice_text(t, p.pos, p.del, p.ins);
        if (per_edit) {
            doc.commit();
        }
    }
    // In the single-transaction mode this is what commits the edits; with one change per edit they
    // are committed already.
    doc.commit();
    return doc;
}

// Gives an empty string when the document has no text object, which then fails the comparison with
// the trace's end content unless that is empty too.
std::string text_of(const Document& doc) {
    auto v = doc.get(k_root, "text");
    return v ? doc.text(v->obj) : std::string();
}

}  // namespace

int main() {
    const std::filesystem::path file = db::test::automerge_paper_trace(VELM_REPO);
    if (!std::filesystem::exists(file)) {
        std::printf("note: %s is absent; the CRDT trace benchmark is skipped\n", file.c_str());
        return 0;
    }
    const std::optional<Trace> read = db::test::read_editing_trace(file);
    if (!read) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 1;
    }
    const Trace& trace = *read;

    // Return the parser's freed memory to the system, so the replay's growth shows in the RSS.
    malloc_trim(0);
    reset_peak();
    long base = status_kib("VmRSS:");
    std::vector<double> apply, one_txn, load, merge, load_v2, load_1thread;
    std::size_t size = 0;
    double memory = 0;
    bool same = true;
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        Document doc = replay(trace, true);
        apply.push_back(ms_since(t0));
        if (round == 0) {
            memory = static_cast<double>(status_kib("VmHWM:") - base) / 1024.0;
        }
        same = same && text_of(doc) == trace.end;

        t0 = Clock::now();
        Document one = replay(trace, false);
        one_txn.push_back(ms_since(t0));
        same = same && text_of(one) == trace.end;

        auto saved = doc.save();
        size = saved.size();
        t0 = Clock::now();
        auto loaded = Document::load(saved);
        load.push_back(ms_since(t0));
        same = same && loaded.ok() && text_of(loaded.value()) == trace.end;

        // The same history as saved before version 3, and loaded with the workers off.
        velm_crdt::detail::set_batch_write_version(2);
        auto saved_v2 = doc.save();
        velm_crdt::detail::set_batch_write_version(3);
        t0 = Clock::now();
        auto loaded_v2 = Document::load(saved_v2);
        load_v2.push_back(ms_since(t0));
        same = same && loaded_v2.ok() && text_of(loaded_v2.value()) == trace.end;
        velm_crdt::detail::set_batch_threads(1);
        t0 = Clock::now();
        auto loaded_1 = Document::load(saved);
        load_1thread.push_back(ms_since(t0));
        velm_crdt::detail::set_batch_threads(0);
        same = same && loaded_1.ok() && text_of(loaded_1.value()) == trace.end;

        auto changes = doc.changes_since({});
        t0 = Clock::now();
        Document fresh;
        auto st = fresh.apply_changes(changes);
        merge.push_back(ms_since(t0));
        same = same && st.ok() && text_of(fresh) == trace.end;
    }
    if (!same) {
        std::fprintf(stderr, "crdt trace: the final text differs from the trace's end content\n");
        return 1;
    }
    struct Figure {
        const char* name;
        double value;
        const char* unit;
    };
    const Figure figures[] = {
        {"crdt_trace_apply_per_edit", median(apply), "ms"},
        {"crdt_trace_apply_one_txn", median(one_txn), "ms"},
        {"crdt_trace_load", median(load), "ms"},
        {"crdt_trace_size", static_cast<double>(size), "bytes"},
        {"crdt_trace_memory", memory, "MiB"},
        {"crdt_trace_merge", median(merge), "ms"},
        {"crdt_trace_load_v2", median(load_v2), "ms"},
        {"crdt_trace_load_1thread", median(load_1thread), "ms"},
    };
    std::ofstream out;
    if (const char* build = std::getenv("VELM_BENCH_BUILD")) {
        out.open(std::filesystem::path(build) / "crdt-figures.txt");
    }
    for (const auto& f : figures) {
        std::printf("BENCH %s %.1f %s\n", f.name, f.value, f.unit);
        if (out) {
            out << f.name << ' ' << f.value << '\n';
        }
    }
    return 0;
}
