// Changes as values and their two encodings: the canonical form of one change, whose SHA-256 is
// the change's hash, and the batch form used by save, changes_since and the workspace logs, which
// leaves out what the reader can infer (the actor, sequence number, first counter and
// dependencies of a change that simply follows the one before it).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "crdt/document.h"
#include "crdt/sequence.h"

namespace velm_crdt::detail {

enum class OpType : std::uint8_t {
    Put = 0,           // scalar under a map key
    PutObject = 1,     // new map, list or text under a map key; its id is the op's id
    DeleteKey = 2,     // a map key
    Insert = 3,        // scalar into a list
    InsertObject = 4,  // new map, list or text into a list
    InsertText = 5,    // scalar values into a text; one counter per value
    Delete = 6,        // `len` consecutive elements of a list or text
    // A map, list or text under a map key whose id follows from the map, the key and the kind
    // (see named_object_actor), so that every replica making it makes the same object.
    PutNamed = 7,
};

// The counter of every named object's id. Ops never reach it (counters stay below it), so no
// change can make an object that collides with a named one.
inline constexpr std::uint32_t k_named_counter = UINT32_MAX;
// The actor part of the named object's id: a digest of the map's id, the key and the kind.
ActorId named_object_actor(const ObjId& map, std::string_view key, Kind kind);

struct OpData {
    OpType type = OpType::Put;
    Kind kind = Kind::Null;  // PutObject, InsertObject
    Id obj;
    std::string key;        // Put, PutObject, DeleteKey
    Value value;            // Put, Insert
    Id left, right;         // Insert, InsertObject, InsertText
    std::u32string text;    // InsertText
    Id target;              // Delete
    std::uint32_t len = 0;  // Delete
};

// Counters an op uses: one per inserted scalar value of a text, else one.
std::uint32_t op_width(const OpData& op);

struct ChangeData {
    std::uint32_t actor = 0;  // document-local index
    std::uint32_t seq = 0;
    std::uint32_t start_op = 0;
    std::vector<ChangeHash> deps;
    std::vector<OpData> ops;
};

struct ActorHash {
    std::size_t operator()(const ActorId& a) const;
};

struct ActorTable {
    std::vector<ActorId> ids;
    std::unordered_map<ActorId, std::uint32_t, ActorHash> index;
    std::uint32_t intern(const ActorId& a);
};

ChangeHash hash_change(const ChangeData& c, const ActorTable& actors);

// A stretch of changes that each type one character after the previous one, or delete the
// character before (backspace) or after (forward delete) the previous deletion.
enum class RunKind { None, Typing, Backspace, ForwardDelete };

// Builds a batch; deps that are earlier changes of the same batch are written as back references.
class BatchWriter {
  public:
    // `pack` compresses the batch's text (for saved documents, where size counts more than the
    // few milliseconds it costs).
    explicit BatchWriter(const ActorTable& actors, bool pack = false);
    // `dep_positions[i]` is the batch position of c.deps[i], or -1 when it is outside the batch;
    // `hash` is c's, when the caller has it (else it is worked out where a checkpoint needs it).
    void add(const ChangeData& c, std::span<const std::int64_t> dep_positions,
             const ChangeHash* hash = nullptr);
    std::vector<std::uint8_t> finish();

  private:
    // A run (see RunKind) is written as a count; its typed text goes to the text section.
    struct Last {
        bool single = false;  // one op
        OpType type = OpType::Put;
        Id obj, right, target;
        std::uint32_t len = 0;
    };
    void flush_run();
    void note_checkpoints(const ChangeData& c, std::span<const std::int64_t> dep_positions,
                          const ChangeHash* hash);
    std::vector<std::uint8_t> finish_v2();

    const ActorTable& actors_;
    bool pack_;
    std::uint8_t version_;
    unsigned segment_log_;
    // Claimed hashes by batch position: the last change of each segment and every change a
    // later segment depends on, so that a reader can hash the segments in parallel.
    std::vector<std::pair<std::uint64_t, ChangeHash>> checkpoints_;
    std::string text_;  // UTF-8 of every text inserted, in order; ops hold lengths
    Last last_;
    RunKind run_ = RunKind::None;
    std::uint64_t run_count_ = 0;
    std::u32string run_text_;
    std::vector<std::uint32_t> batch_actors_;  // batch index -> document index
    std::unordered_map<std::uint32_t, std::uint32_t> to_batch_;
    std::unordered_map<std::uint32_t, std::uint32_t> last_seq_;
    std::vector<std::uint8_t> body_;
    std::uint64_t count_ = 0;
    std::uint32_t prev_actor_ = 0;
    std::uint32_t prev_end_ = 0;
    Id prev_obj_;
};

// Decodes a batch, interning its actors, and calls fn with each change and its hash as soon as
// it is decoded (the ChangeData is reused between calls). Total: any bytes give success or an
// error; the changes before a malformed one have been passed on.
//
// A run of such changes may instead go to `run_sink` whole, after the change before it went to
// fn. A run declares many changes in a few bytes, so their hashes are worked out only when the
// sink asks for them: a run the sink refuses or keeps aside costs what its bytes cost.
struct BatchRun {
    RunKind kind;
    const ChangeData& before;  // one op
    const ChangeHash& before_hash;
    std::u32string_view typed;  // Typing: one character per change
    std::uint64_t count;
    std::function<std::span<const ChangeHash>()> hashes;  // of the run's changes, in order
};
// What the sink did with a run; OneByOne has its changes passed to fn after all.
enum class RunFate { Applied, Kept, Refused, OneByOne };
using RunSink = std::function<RunFate(const BatchRun&)>;
// Change j of a run from change j - 1 (held in x, ending at counter `end`), depending on `dep`;
// false when the run cannot go on (a counter or sequence number would leave its range).
bool step_run(RunKind kind, std::u32string_view typed, ChangeData& x, std::uint64_t& end,
              const ChangeHash& dep, std::uint64_t j);
// How many of `count` run changes after `before` (ending at `end`) step_run can make.
std::uint64_t run_length(RunKind kind, const ChangeData& before, std::uint64_t end,
                         std::uint64_t count);
Status decode_batch(std::span<const std::uint8_t> bytes, ActorTable& actors,
                    const std::function<void(const ChangeData&, const ChangeHash&)>& fn,
                    const RunSink& run_sink = {});

}  // namespace velm_crdt::detail
