// Change batches and saved documents arrive from disk and from other replicas: any bytes must
// give a document or an error, and a document that loads must survive a save and a load.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "crdt/batch_workers.h"
#include "crdt/document.h"

namespace {

// Segments of two changes, so that even a small sample carries checkpoints and is hashed on
// several threads (see LLVMFuzzerInitialize).
std::vector<std::uint8_t> save_in_short_segments(velm_crdt::Document& d) {
    velm_crdt::detail::set_batch_segment_log(1);
    auto bytes = d.save();
    velm_crdt::detail::set_batch_segment_log(15);
    return bytes;
}

// A valid saved document with every kind of op, which inputs also patch: random bytes alone
// rarely get past the header.
const std::vector<std::uint8_t>& sample() {
    static const std::vector<std::uint8_t> bytes = [] {
        velm_crdt::Document d(velm_crdt::ActorId{1});
        auto t = d.put_object(velm_crdt::k_root, "t", velm_crdt::Kind::Text).value();
        (void)d.splice_text(t, 0, 0, "hello world");
        d.commit();
        (void)d.splice_text(t, 3, 4, "\xc3\xa9!");
        auto l = d.put_object(velm_crdt::k_root, "l", velm_crdt::Kind::List).value();
        auto m = d.insert_object(l, 0, velm_crdt::Kind::Map).value();
        (void)d.put(m, "n", velm_crdt::Value::int64(-4));
        (void)d.put(m, "f", velm_crdt::Value::f64(0.5));
        (void)d.insert(l, 1, velm_crdt::Value::string("s"));
        auto named = d.put_named(velm_crdt::k_root, "n", velm_crdt::Kind::Map).value();
        (void)d.put(named, "k", velm_crdt::Value::boolean(true));
        d.commit();
        (void)d.remove_at(l, 0);
        (void)d.remove(velm_crdt::k_root, "t");
        return save_in_short_segments(d);
    }();
    return bytes;
}

// A saved document long enough that its text and its changes are packed.
const std::vector<std::uint8_t>& packed_sample() {
    static const std::vector<std::uint8_t> bytes = [] {
        velm_crdt::Document d(velm_crdt::ActorId{2});
        auto t = d.put_object(velm_crdt::k_root, "t", velm_crdt::Kind::Text).value();
        const char* words[] = {"lorem ", "ipsum ", "dolor ", "sit ", "\xc3\xa9t\xc3\xa9 "};
        for (int i = 0; i < 110; ++i) {
            (void)d.splice_text(t, (static_cast<std::size_t>(i) * 7919) % (d.length(t) + 1),
                                i % 4 == 0 ? 2 : 0, words[i % 5]);
            d.commit();
        }
        return save_in_short_segments(d);
    }();
    return bytes;
}

void check(std::span<const std::uint8_t> bytes) {
    auto doc = velm_crdt::Document::load(bytes);
    if (doc.ok()) {
        auto again = velm_crdt::Document::load(doc.value().save());
        if (!again.ok() || again.value().to_json() != doc.value().to_json() ||
            again.value().heads() != doc.value().heads()) {
            std::abort();
        }
    }
    // The same bytes as changes applied on top of a document with some content.
    velm_crdt::Document base(velm_crdt::ActorId{7});
    auto t = base.put_object(velm_crdt::k_root, "t", velm_crdt::Kind::Text);
    if (t.ok()) {
        (void)base.splice_text(t.value(), 0, 0, "abc");
    }
    (void)base.apply_changes(bytes);
    (void)base.to_json();
}

}  // namespace

// libFuzzer's entropic scheduling spends most of this target's time on its own bookkeeping;
// plain scheduling runs about ten times as many inputs in the same bounded time.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static std::vector<char*> args;
    static char entropic[] = "-entropic=0";
    velm_crdt::detail::set_batch_threads(2);
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, entropic);
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size()) - 1;
    *argv = args.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::span(data, size));
    std::vector<std::uint8_t> patched = sample();
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        patched[data[i] % patched.size()] ^= data[i + 1];
    }
    if (size % 2 == 1) {
        patched.resize(patched.size() * data[size - 1] / 256);
    }
    check(patched);
    // One input in sixteen patches the packed sample too: loading it costs many plain inputs.
    if (size > 0 && data[0] % 16 == 0) {
        std::vector<std::uint8_t> packed = packed_sample();
        for (std::size_t i = 1; i + 1 < size; i += 2) {
            packed[data[i] % packed.size()] ^= data[i + 1];
        }
        check(packed);
    }
    return 0;
}
