// Exchange figures: changes delivered in reverse order (each waits for the one before it), and
// the batch of one keystroke served from a long history, as a shared editor sends after every
// key and a relay after every push.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>

#include "crdt/change.h"
#include "crdt/document.h"

namespace {

using Clock = std::chrono::steady_clock;
using velm_crdt::Document;
using velm_crdt::k_root;
using velm_crdt::Kind;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// One batch per keystroke, in typing order.
std::vector<std::vector<std::uint8_t>> keystrokes(std::size_t n) {
    Document d(velm_crdt::ActorId{1});
    auto t = d.put_object(k_root, "t", Kind::Text).value();
    d.commit();
    std::vector<std::vector<std::uint8_t>> out;
    out.push_back(d.save());
    for (std::size_t i = 0; i < n; ++i) {
        auto before = d.heads();
        (void)d.splice_text(t, d.length(t) / 2, 0, "x");
        d.commit();
        out.push_back(d.changes_since(before));
    }
    return out;
}

double reverse_delivery(std::size_t n) {
    auto batches = keystrokes(n);
    auto t0 = Clock::now();
    Document r(velm_crdt::ActorId{2});
    for (std::size_t i = batches.size(); i-- > 0;) {
        (void)r.apply_changes(batches[i]);
    }
    double ms = ms_since(t0);
    if (r.queued_changes() != 0 || r.change_count() != n + 1) {
        std::fprintf(stderr, "reverse delivery did not catch up\n");
    }
    return ms;
}

// Microseconds for changes_since of the last keystroke, over a history of n keystrokes.
double keystroke_since(std::size_t n) {
    Document d(velm_crdt::ActorId{1});
    auto t = d.put_object(k_root, "t", Kind::Text).value();
    for (std::size_t i = 0; i < n; ++i) {
        (void)d.splice_text(t, i % (d.length(t) + 1), 0, "x");
        d.commit();
    }
    (void)d.changes_since(d.heads());  // builds the hash index once, as any replica in use has
    constexpr int k_keys = 500;
    double total = 0;
    for (int k = 0; k < k_keys; ++k) {
        auto before = d.heads();
        (void)d.splice_text(t, 0, 0, "y");
        d.commit();
        auto t0 = Clock::now();
        auto batch = d.changes_since(before);
        total += ms_since(t0);
        if (batch.empty()) {
            std::fprintf(stderr, "empty keystroke batch\n");
        }
    }
    return total * 1000.0 / k_keys;
}

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return 0;
}

// About 64 KiB of forged batch: pairs of a deletion that waits for a change nobody has and a
// deletion run continuing it, as long as the batch encoding allows. Returns the growth of the
// resident set per input byte once a document holding some text has taken it.
double forged_runs_growth() {
    using namespace velm_crdt::detail;
    ActorTable actors;
    velm_crdt::ActorId forger{};
    forger[0] = 0xee;
    velm_crdt::ActorId owner{};
    owner[0] = 1;
    actors.intern(forger);
    std::uint32_t text_actor = actors.intern(owner);
    BatchWriter w(actors);
    std::uint32_t seq = 0;
    std::uint32_t ctr = 100000;
    std::int64_t count = 0;
    for (int pair = 0; pair < 2000; ++pair) {
        ChangeData c;
        c.actor = 0;
        c.seq = ++seq;
        c.start_op = ctr++;
        velm_crdt::ChangeHash missing{};
        missing[0] = static_cast<std::uint8_t>(pair);
        missing[1] = 0x77;
        c.deps = {missing};
        OpData op;
        op.type = OpType::Delete;
        op.obj = {1, text_actor};
        op.target = {60000, text_actor};
        op.len = 1;
        c.ops = {op};
        std::int64_t outside = -1;
        w.add(c, std::span(&outside, 1));
        ++count;
        for (int j = 0; j < 500; ++j) {
            c.seq = ++seq;
            c.start_op = ctr++;
            c.deps = {hash_change(c, actors)};  // any one hash: the writer only needs a position
            c.ops[0].target.ctr -= 1;
            std::int64_t prev = count - 1;
            w.add(c, std::span(&prev, 1));
            ++count;
        }
    }
    auto bytes = w.finish();
    Document victim(owner);
    auto t = victim.put_object(k_root, "t", Kind::Text).value();
    (void)victim.splice_text(t, 0, 0, std::string(2000, 'x'));
    victim.commit();
    malloc_trim(0);
    long before = rss_kib();
    (void)victim.apply_changes(bytes);
    long after = rss_kib();
    if (victim.change_count() == 0) {
        std::fprintf(stderr, "forged runs: victim lost its text\n");
    }
    return static_cast<double>(after - before) * 1024.0 / static_cast<double>(bytes.size());
}

}  // namespace

int main() {
    std::printf("BENCH crdt_forged_runs_growth %.1f bytes_per_input_byte\n", forged_runs_growth());
    std::printf("BENCH crdt_reverse_delivery_5000 %.1f ms\n", reverse_delivery(5000));
    std::printf("BENCH crdt_reverse_delivery_20000 %.1f ms\n", reverse_delivery(20000));
    std::printf("BENCH crdt_changes_since_keystroke_23k %.1f us\n", keystroke_since(23000));
    std::printf("BENCH crdt_changes_since_keystroke_260k %.1f us\n", keystroke_since(260000));
    return 0;
}
