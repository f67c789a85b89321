// Accessibility nodes. Widgets describe themselves as a tree of AccessNode values, rebuilt on
// request; the host exposes the tree through QAccessible (and so to AT-SPI on Linux) and
// routes actions back as semantic requests (by identifier) or generic widget actions.
//
// Identifiers are stable texts ("db.tab:query"); the numeric identity the bridge uses for
// stable AT-SPI objects is derived from them (numeric_id). Nodes without an identifier get a
// numeric identity from their position, so they are only stable while the tree keeps its shape.
// AT-SPI cannot carry the identifier text; the automation driver's a11y dump shows it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/geometry.h"

namespace velm_ui::a11y {

enum class Role {
    Window,
    Dialog,
    AlertDialog,  // a modal question that needs an answer
    Region,
    Group,
    Toolbar,
    List,
    ListItem,
    Tree,
    TreeItem,
    Button,
    ToggleButton,
    TabList,
    Tab,
    TabPanel,
    TextEditor,  // multi-line editable text
    TextField,   // single-line editable text (a protected one is exposed as a password field)
    RadioItem,
    CheckBox,
    Table,
    Row,
    Cell,
    ColumnHeader,
    Status,
    Splitter,
    Menu,
    MenuItem,
    Label,
    Image,
    Generic,
};

struct States {
    bool selected = false;
    bool focused = false;
    bool disabled = false;
    bool protected_ = false;       // secret text: never carries a value, masked on the bridge
    std::optional<bool> expanded;  // set for expandable nodes
    std::optional<bool> checked;   // toggle buttons, check boxes, radio items
    bool busy = false;
    bool connected = false;
    bool focusable = false;
};

// A table's size and the text of any of its cells, also of rows its children leave out (a grid
// makes nodes only for the rows it shows). Shared by the copies of the table's node.
struct TableShape {
    std::size_t rows = 0;
    std::size_t columns = 0;
    // Nothing when the cell is out of range or the table has changed since the node was built.
    std::function<std::optional<std::string>(std::size_t row, std::size_t column)> cell_text;
};

// Where a Cell (or, with row unset, a ColumnHeader) lies in its Table.
struct CellPlace {
    std::optional<std::size_t> row;
    std::size_t column = 0;
};

struct AccessNode {
    Role role = Role::Generic;
    std::string label;
    std::optional<std::string> description;
    std::optional<std::string> value;
    std::optional<std::string> id;
    std::optional<Rect> bounds;  // logical window pixels
    States states;
    std::shared_ptr<const TableShape> table;  // Table nodes: children are headers, then cells
    std::optional<CellPlace> cell;            // Cell and ColumnHeader nodes of a table
    std::vector<AccessNode> children;

    AccessNode() = default;
    AccessNode(Role r, std::string l) : role(r), label(std::move(l)) {}
};

// A stable 64-bit identity for an identifier text (FNV-1a; never 0).
std::uint64_t numeric_id(std::string_view id);

// Semantic requests: what an assistive technology or automation asks a control to do,
// addressed by the control's identifier (Widget::perform_semantic_action).
enum class SemanticKind { Default, Press, Toggle, Increment, Decrement, SetValue, ShowMenu, Focus };

struct SemanticRequest {
    SemanticKind kind = SemanticKind::Default;
    std::string value;  // SetValue only
};

// Parses "default", "press", "toggle", "increment", "decrement", "set-value", "show-menu",
// "focus". False for anything else.
bool parse_semantic_kind(std::string_view text, SemanticKind& out);
std::string_view semantic_kind_name(SemanticKind kind);

// Generic widget actions (Widget::perform_action), for nodes without an identifier or requests
// that no identifier handler took. `path` addresses the node inside the widget's own
// accessibility() tree: empty for its root node, {i} for its root's i-th child, and so on.
enum class ActionKind { Activate, ShowMenu, Increment, Decrement, Focus, SetValue };

struct ActionRequest {
    ActionKind kind = ActionKind::Activate;
    std::vector<std::size_t> path;
    std::string value;  // SetValue only
    // The index of the addressed child of the widget's root node, when there is one.
    std::optional<std::size_t> item() const {
        if (path.empty())
            return std::nullopt;
        return path.front();
    }
};

std::string_view role_name(Role role);

}  // namespace velm_ui::a11y
