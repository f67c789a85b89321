// A root widget for the service tests: a few resources with every kind of action, a search
// provider over them, and an operation interface whose tracked operations finish after a number
// of polls, fail with a code, or run until cancelled.
#pragma once

#include "actions/resource.h"
#include "crdt/document.h"
#include "ui/scene.h"
#include "ui/search/search_provider.h"
#include "ui/theme.h"
#include "ui/widget.h"

#include <map>
#include <memory>

namespace velm_ui::test {

namespace res = velm_actions::resource;
namespace op = velm_actions::operation;

// Wraps the word in quotes to form a JSON string, so "job" travels with its quotation marks and
// the comparisons in start and poll include them. Nothing is escaped, so the word must not contain
// quotes or backslashes.
inline velm_actions::action::EncodedAction operation_payload(std::string what) {
    return {"test.operation", "\"" + what + "\""};
}

// Builds a fresh list on each call, so callers may keep or change their copy. The order matters:
// resources() publishes the front entry, search results point at each resource's first action, and
// the tests check labels and indexes in this order.
inline std::vector<res::ResourceDescription> palette_resources() {
    res::ResourceDescription greet{"res:greet", "test.greeting", "Greeting", {}, {}, {}, {}};
    greet.actions.push_back(res::ActionSpec::operation(
        "hello", "Say hello", operation_payload("hello"), op::k_mode_immediate));
    // The typed text becomes the payload as it is, without the quotes operation payloads have.
    // Entering Grace gives the payload Grace, handled by the "test.action" decoder and not by the
    // operation interface.
    greet.actions.push_back(
        res::ActionSpec::typed_with(
            "rename", "Rename", "test.action",
            [](const velm_actions::params::ActionArgs& a)
                -> velm_actions::Outcome<velm_actions::action::EncodedAction> {
                return velm_actions::action::EncodedAction{"test.action", a.text("value")};
            })
            .parameter("New name", "Ada"));
    greet.actions.push_back(
        res::ActionSpec::operation("wipe", "Wipe", operation_payload("wipe"), op::k_mode_tracked)
            .destructive());
    // The payload is one that start would complete, so when this action is refused, the refusal
    // comes from the disabled mark and its code.
    greet.actions.push_back(res::ActionSpec::operation("broken", "Broken",
                                                       operation_payload("hello"),
                                                       op::k_mode_immediate)
                                .disabled("not_ready", "Not ready yet"));
    res::ResourceDescription job{"res:job", "test.job", "Long job", {}, {}, {}, {}};
    job.actions.push_back(
        res::ActionSpec::operation("run", "Run job", operation_payload("job"), op::k_mode_tracked));
    // This operation does not end by being polled; it stays running until a cancel request
    // arrives.
    job.actions.push_back(res::ActionSpec::operation(
        "slow", "Run slowly", operation_payload("slow"), op::k_mode_tracked));
    return {greet, job};
}

class CatalogProvider final : public search::provider::SearchProvider {
  public:
    CatalogProvider() : catalog_("Test") {
        std::vector<search::provider::SearchDocument> docs;
        for (const auto& r : palette_resources()) {
            search::provider::SearchDocument d;
            d.resource_id = r.identifier;
            // Title and type are both searchable: the first document reads "Greeting
            // test.greeting" and the second "Long job test.job", so "greet" and "job" each pick
            // out one resource.
            d.search_text = r.title + " " + r.type;
            d.result.title = r.title;
            d.result.subtitle = r.type;
            d.result.category = "Test";
            // A result addresses the first action of its resource, which is "hello" for the
            // greeting and "run" for the job. A resource with no actions would break the call to
            // front().
            d.result.action =
                search::provider::SearchResult::address_text({r.identifier, r.actions.front().id});
            docs.push_back(d);
        }
        (void)catalog_.refresh(docs);
    }
    std::string name() const override { return "Test"; }
    std::vector<search::provider::SearchResult> search(std::string_view text) override {
        return catalog_.query(text, 256);
    }
    std::vector<search::provider::SearchResult> query(std::string_view text,
                                                      std::size_t limit) override {
        return catalog_.query(text, limit);
    }
    search::provider::SearchPage query_page(std::string_view text,
                                            std::optional<search::provider::SearchCursor> c,
                                            std::size_t limit) override {
        return catalog_.query_page(text, c, limit);
    }
    std::optional<search::provider::SearchStats> stats() override { return catalog_.stats(); }
    bool cursor_is_current(const search::provider::SearchCursor& c) override {
        return catalog_.cursor_is_current(c);
    }
    // Both halves of the address must match. "res:greet" with "wipe" resolves, while "res:greet"
    // with "run" gives nothing because that action belongs to the other resource.
    std::optional<res::ResourceDescription> resolve(
        const velm_actions::door::ActionAddress& a) override {
        for (auto& r : palette_resources()) {
            if (r.identifier == a.resource_id && r.find_action(a.action_id))
                return r;
        }
        return std::nullopt;
    }

  private:
    search::provider::SearchCatalog catalog_;
};

class PaletteRoot final : public widget::Widget,
                          public res::ResourceInterface,
                          public op::OperationInterface {
  public:
    std::vector<std::string> log;  // what the operation interface was asked
    std::string doc_name;          // "name" of the document at the last sync

    std::string_view type_name() const override { return "velm_ui::test::PaletteRoot"; }
    void draw(widget::DrawCtx& ctx) override {
        ctx.scene.fill_rect({0, 0, 600, 400}, ctx.theme.surface);
    }
    void sync_document(velm_crdt::Document& doc) override {
        auto v = doc.get(velm_crdt::k_root, "name");
        // A missing key is stored as an empty string, so the last name does not linger once the
        // document has none.
        doc_name = v ? v->str : "";
    }
    // True from the start of a tracked operation until poll clears its id, on completion, failure
    // or accepted cancellation.
    bool has_pending_work() const override { return tracked_.has_value(); }
    void* query_interface(std::string_view name) override {
        // The cast to the interface must come before the conversion to void*. With several base
        // classes each interface can sit at a different address inside the object, and the caller
        // casts the pointer back without knowing the full type.
        if (name == res::ResourceInterface::k_interface_name)
            return static_cast<res::ResourceInterface*>(this);
        if (name == op::OperationInterface::k_interface_name)
            return static_cast<op::OperationInterface*>(this);
        return nullptr;
    }

    std::vector<res::ResourceDescription> resources(res::ResourceListing listing) override {
        // Lists the greeting alone and answers other listings with nothing. The job is still found
        // by lookup_resource and through the search provider.
        if (listing != res::ResourceListing::Own)
            return {};
        return {palette_resources().front()};
    }
    std::optional<res::ResourceDescription> lookup_resource(std::string_view id) override {
        for (auto& r : palette_resources()) {
            if (r.identifier == id)
                return r;
        }
        return std::nullopt;
    }
    std::vector<std::shared_ptr<search::provider::SearchProvider>> search_providers() override {
        return {std::make_shared<CatalogProvider>()};
    }

    std::vector<std::string> accepted_kinds() const override { return {"test.operation"}; }
    op::OperationAnswer run_now(op::ExecutionMode mode, std::string_view kind,
                                std::string_view payload) override {
        // The random id is not handed to the caller, so a tracked operation could not be polled
        // later. Tracked mode is therefore turned into immediate, which means "job" completes here
        // although it fails when tracked. Other modes pass through unchanged.
        return start(op::OperationId::random(),
                     mode == op::k_mode_tracked ? op::k_mode_immediate : mode, kind, payload);
    }
    op::OperationAnswer start(op::OperationId id, op::ExecutionMode mode, std::string_view kind,
                              std::string_view payload) override {
        // Logged before any check, so declined and failed requests leave an entry too. Tracked
        // mode with "wipe" is recorded as: start 1 "wipe".
        log.push_back("start " + std::to_string(mode) + " " + std::string(payload));
        if (mode == op::k_mode_declined || kind != "test.operation")
            return op::OperationAnswer::declined();
        if (payload == "\"fail-now\"")
            return op::OperationAnswer::failed("cannot start");
        // Immediate work returns before the tracked state is examined, so it succeeds even while
        // another operation is running.
        if (mode == op::k_mode_immediate)
            return op::OperationAnswer::completed();
        // One tracked operation at a time: a second one is refused and the first keeps its id,
        // text and remaining polls.
        if (tracked_)
            return op::OperationAnswer::failed("another operation is already running");
        tracked_ = id;
        what_ = std::string(payload);
        // The count is lowered before it is tested. Starting from 3, "wipe" answers running twice
        // and completes on the third poll; starting from 2, "job" answers running once and fails
        // on the second.
        polls_left_ = what_ == "\"wipe\"" ? 3 : 2;
        return op::OperationAnswer::running();
    }
    op::OperationAnswer poll(op::OperationId id, bool cancel) override {
        // A poll for another id, or with nothing running, leaves the count and the log untouched.
        if (!tracked_ || !(*tracked_ == id))
            return op::OperationAnswer::running();
        if (cancel) {
            log.push_back("cancel " + what_);
            // A refused cancellation leaves the operation tracked, so later polls still carry it
            // to its normal end.
            if (what_ != "\"slow\"") {
                return op::OperationAnswer::failed_with_code("test.cancel_not_active",
                                                             "nothing to cancel");
            }
            tracked_.reset();
            return op::OperationAnswer::cancellation_requested("Cancelled the job", id);
        }
        // The order of the two tests matters: for "slow" the count is not lowered at all, so it
        // cannot run out.
        if (what_ == "\"slow\"" || --polls_left_ > 0)
            return op::OperationAnswer::running();
        // Clearing the id frees the slot for the next operation and ends the pending work. The
        // text in what_ is kept separately, so the check below can still read it.
        tracked_.reset();
        if (what_ == "\"job\"")
            return op::OperationAnswer::failed_with_code("test.failed", "job failed");
        return op::OperationAnswer::completed();
    }

  private:
    // Set exactly while a tracked operation runs; what_ and polls_left_ have meaning for the
    // current operation only during that time.
    std::optional<op::OperationId> tracked_;
    std::string what_;
    int polls_left_ = 0;
};

}  // namespace velm_ui::test
