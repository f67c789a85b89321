// The accessibility bridge (internal): exposes the host's AccessNode tree through QAccessible,
// which Qt's AT-SPI bridge publishes on Linux. Node interfaces have no QObject; each is
// registered once per node identity, so its AT-SPI object path survives rebuilds. The tree is
// rebuilt lazily, at the first query after something changed.
#pragma once

#include <QAccessible>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ui/host.h"

namespace velm_ui::host {

class HostWindow;
class NodeIface;

struct NodeData {
    AccessEntry entry;         // children cleared; see child_keys
    std::uint64_t parent = 0;  // 0: the window
    std::vector<std::uint64_t> child_keys;
    bool present = false;
    bool known = false;  // assigned at least once, so changes can be told
};

class Bridge {
  public:
    Bridge(Host& host, HostWindow& window);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    void mark_dirty() { dirty_ = true; }
    void window_shown();
    // After a frame: while an assistive technology listens, tells it where focus went.
    void after_frame();
    void shutdown();
    void refresh();

    Host& host() { return *host_; }
    HostWindow& window() { return *window_; }
    bool alive() const { return !shut_down_; }
    const NodeData* data(std::uint64_t key);
    const NodeData& top();
    QAccessibleInterface* iface(std::uint64_t key);
    QAccessibleInterface* window_iface();
    bool act(std::uint64_t key, a11y::SemanticKind kind, std::string value);
    // The cell (row, column) of a table node: its child when the table shows that cell, else a
    // node made from the table's shape, kept until the next rebuild. Null outside the table.
    QAccessibleInterface* cell_at(std::uint64_t table, std::size_t row, std::size_t column);
    // The column's header among a table's children, if it has one.
    QAccessibleInterface* column_header(std::uint64_t table, std::size_t column);

    static Bridge* of(const HostWindow* window);

  private:
    void assign(const AccessEntry& entry, std::uint64_t parent, std::size_t index,
                std::vector<std::uint64_t>& keys_out);

    Host* host_;
    HostWindow* window_;
    bool dirty_ = true;
    bool shut_down_ = false;
    bool platform_asked_ = false;  // the platform's bridge was asked for (after the first frame)
    std::uint64_t focused_ = 0;
    // Changes seen by rebuilds, told to assistive technology after the next frame.
    std::vector<std::pair<std::uint64_t, QAccessible::Event>> changes_;
    std::unordered_map<std::uint64_t, QAccessible::State> state_changes_;
    NodeData top_;
    std::unordered_map<std::uint64_t, NodeData> nodes_;
    // Cells of rows a table leaves out of its children, made on request (cell_at).
    std::unordered_map<std::uint64_t, NodeData> made_cells_;
    std::unordered_map<std::uint64_t, QAccessible::Id> ids_;
    std::unordered_map<std::uint64_t, bool> used_;  // keys assigned in the current rebuild
};

QAccessible::Role qt_role(a11y::Role role, bool protected_);

}  // namespace velm_ui::host
