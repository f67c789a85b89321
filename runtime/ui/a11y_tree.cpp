// Assembling the window's accessibility tree from the widgets, and routing requests back.
#include <algorithm>

#include "ui/app.h"
#include "ui/host.h"
#include "ui/host_internal.h"

namespace velm_ui::host {

namespace {

// Turns a widget's node, with its sub-nodes, into entries of the same shape. The path lists child
// indexes from the widget's own node: that node has {}, and the second child of its first child
// has {0, 1}. The path is later handed to perform_action to name the part that is meant.
AccessEntry from_node(a11y::AccessNode node, widget::Widget* owner, std::vector<std::size_t> path) {
    AccessEntry e;
    e.owner = owner;
    for (std::size_t i = 0; i < node.children.size(); ++i) {
        std::vector<std::size_t> p = path;
        p.push_back(i);
        e.children.push_back(from_node(std::move(node.children[i]), owner, std::move(p)));
    }
    // The moved-from children are dropped, so e.children is the one place that holds the subtree.
    node.children.clear();
    // A secret never leaves the widget, whatever the widget put in its node.
    if (node.states.protected_)
        node.value.reset();
    e.node = std::move(node);
    e.path = std::move(path);
    return e;
}

// Appends the entries for w and its descendants. A widget without a node is skipped, and its
// children's entries rise to the nearest ancestor that has one; a null widget adds nothing.
void build_entries(widget::Widget* w, std::vector<AccessEntry>& out) {
    if (w == nullptr)
        return;
    std::vector<AccessEntry> kids;
    for (widget::Widget* c : w->children())
        build_entries(c, kids);
    std::optional<a11y::AccessNode> n = w->accessibility();
    if (!n) {
        for (auto& k : kids)
            out.push_back(std::move(k));
        return;
    }
    AccessEntry e = from_node(std::move(*n), w, {});
    // Child widgets come after the widget's own sub-nodes, so the indexes in those sub-nodes'
    // paths still match their places in e.children.
    for (auto& k : kids)
        e.children.push_back(std::move(k));
    out.push_back(std::move(e));
}

a11y::ActionKind action_of(a11y::SemanticKind k) {
    switch (k) {
        case a11y::SemanticKind::Default:
        case a11y::SemanticKind::Press:
        case a11y::SemanticKind::Toggle:
            return a11y::ActionKind::Activate;
        case a11y::SemanticKind::Increment:
            return a11y::ActionKind::Increment;
        case a11y::SemanticKind::Decrement:
            return a11y::ActionKind::Decrement;
        case a11y::SemanticKind::SetValue:
            return a11y::ActionKind::SetValue;
        case a11y::SemanticKind::ShowMenu:
            return a11y::ActionKind::ShowMenu;
        case a11y::SemanticKind::Focus:
            return a11y::ActionKind::Focus;
    }
    return a11y::ActionKind::Activate;
}

// Depth-first, a node before its children, so the first of several equal ids wins. The result
// points into e and is valid only as long as that tree.
const AccessEntry* find_id(const AccessEntry& e, std::string_view id) {
    if (e.node.id && *e.node.id == id)
        return &e;
    for (const auto& c : e.children) {
        if (const AccessEntry* f = find_id(c, id))
            return f;
    }
    return nullptr;
}

}  // namespace

AccessEntry Host::access_tree() {
    Impl& d = *impl_;
    AccessEntry top;
    std::vector<AccessEntry> entries;
    build_entries(d.root.get(), entries);
    // A lone Window entry becomes the top itself; otherwise a Window node is made here to hold the
    // entries, even when there are none.
    if (entries.size() == 1 && entries[0].node.role == a11y::Role::Window) {
        top = std::move(entries[0]);
    } else {
        top.node.role = a11y::Role::Window;
        top.node.label = d.app ? d.app->window_title() : std::string();
        top.node.bounds = d.window_rect();
        top.owner = d.root.get();
        top.children = std::move(entries);
    }
    if (d.overlay && !d.overlay_close_requested) {
        std::vector<AccessEntry> over;
        build_entries(d.overlay.get(), over);
        for (auto& o : over)
            top.children.push_back(std::move(o));
    }
    return top;
}

bool Host::semantic_request(std::string_view id, const a11y::SemanticRequest& req) {
    Impl& d = *impl_;
    if (d.closed)
        return false;
    std::vector<widget::Widget*> all;
    // Overlay widgets come first, so they are asked before root widgets that claim the same id.
    if (d.overlay)
        collect_widgets(d.overlay.get(), all);
    collect_widgets(d.root.get(), all);
    std::vector<widget::Widget*> tried;
    // Asks a widget at most once per request; the overlay or the root may already have been asked
    // as a claimant.
    auto attempt = [&](widget::Widget* w) {
        if (w == nullptr || std::find(tried.begin(), tried.end(), w) != tried.end())
            return false;
        tried.push_back(w);
        return w->perform_semantic_action(id, req);
    };
    bool taken = false;
    // The widget that claims the identifier, then the overlay and the root.
    for (widget::Widget* w : all) {
        std::vector<std::string> ids = w->control_ids();
        bool claims = w->widget_id() == id || std::find(ids.begin(), ids.end(), id) != ids.end();
        if (claims && attempt(w)) {
            taken = true;
            break;
        }
    }
    if (!taken)
        taken = attempt(d.overlay.get()) || attempt(d.root.get());
    if (!taken) {
        // A node without a semantic handler may still take the request as a generic action.
        AccessEntry tree = access_tree();
        // The tree is a local, so e stays valid through the call below.
        if (const AccessEntry* e = find_id(tree, id); e && e->owner) {
            taken = e->owner->perform_action({action_of(req.kind), e->path, req.value});
        }
    }
    // Runs for refused requests as well, since widgets may have been asked.
    d.after_input();
    return taken;
}

bool Host::act_on(const AccessEntry& entry, a11y::SemanticKind kind, std::string value) {
    Impl& d = *impl_;
    if (d.closed || entry.node.states.disabled)
        return false;
    // An entry with an id is looked up afresh by that id. Without one, the stored owner pointer is
    // used, so that widget must still exist.
    if (entry.node.id)
        return semantic_request(*entry.node.id, {kind, std::move(value)});
    bool taken = false;
    if (entry.owner)
        taken = entry.owner->perform_action({action_of(kind), entry.path, value});
    d.after_input();
    return taken;
}

}  // namespace velm_ui::host
