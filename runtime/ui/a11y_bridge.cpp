#include "ui/a11y_bridge.h"

#include <QGuiApplication>
#include <map>

#include "ui/host_window.h"

namespace velm_ui::host {

namespace {

// Non-owning lookup from window to bridge, filled by the Bridge constructor and emptied by
// shutdown(). As a function-local static it exists from its first use, whatever the initialization
// order of other globals.
std::map<const HostWindow*, Bridge*>& bridges() {
    static std::map<const HostWindow*, Bridge*> m;
    return m;
}

QString qstr(const std::string& s) {
    return QString::fromStdString(s);
}

// Combines two numbers so that their order matters, which lets a parent key and a child index play
// different parts. Zero becomes 1 because key 0 means the window.
std::uint64_t mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t h = a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2));
    return h == 0 ? 1 : h;
}

bool is_text_role(a11y::Role r) {
    return r == a11y::Role::TextField || r == a11y::Role::TextEditor;
}

// Without bounds the result is a null QRect, which contains no point, so childAt() passes over
// such a node.
QRect global_rect(HostWindow& w, const std::optional<Rect>& b) {
    if (!b)
        return {};
    QPoint tl = w.mapToGlobal(QPoint(static_cast<int>(b->x0), static_cast<int>(b->y0)));
    return QRect(tl, QSize(static_cast<int>(b->width()), static_cast<int>(b->height())));
}

QAccessible::State qt_state(const a11y::AccessNode& n) {
    QAccessible::State s;
    s.selected = n.states.selected;
    s.selectable = n.states.selected;
    s.focused = n.states.focused;
    // Text fields and a node that holds the focus count as focusable even when the widget did not
    // say so.
    s.focusable = n.states.focusable || n.states.focused || is_text_role(n.role);
    s.disabled = n.states.disabled;
    s.busy = n.states.busy;
    // An unset value leaves all three flags off, so a leaf is not announced as collapsed.
    if (n.states.expanded) {
        s.expandable = true;
        s.expanded = *n.states.expanded;
        s.collapsed = !*n.states.expanded;
    }
    if (n.states.checked) {
        s.checkable = true;
        s.checked = *n.states.checked;
        // A toggle button is published under the plain Button role, so its on state is also given
        // as pressed.
        if (n.role == a11y::Role::ToggleButton)
            s.pressed = *n.states.checked;
    }
    if (is_text_role(n.role)) {
        s.editable = true;
        s.multiLine = n.role == a11y::Role::TextEditor;
        s.passwordEdit = n.states.protected_;
    }
    return s;
}

QStringList action_names(const a11y::AccessNode& n) {
    using I = QAccessibleActionInterface;
    QStringList out;
    switch (n.role) {
        case a11y::Role::ToggleButton:
        case a11y::Role::CheckBox:
        case a11y::Role::RadioItem:
            out << I::toggleAction() << I::pressAction();
            break;
        case a11y::Role::TextField:
        case a11y::Role::TextEditor:
            out << I::setFocusAction();
            break;
        case a11y::Role::Splitter:
            out << I::pressAction() << I::increaseAction() << I::decreaseAction()
                << I::showMenuAction();
            break;
        case a11y::Role::Button:
        case a11y::Role::Tab:
        case a11y::Role::ListItem:
        case a11y::Role::TreeItem:
        case a11y::Role::MenuItem:
        case a11y::Role::Row:
        case a11y::Role::Cell:
            out << I::pressAction();
            break;
        case a11y::Role::ColumnHeader:
            // A header with an identifier answers a press (a grid sorts by it).
            if (n.id)
                out << I::pressAction();
            break;
        case a11y::Role::Window:
        case a11y::Role::Dialog:
        case a11y::Role::AlertDialog:
        case a11y::Role::Region:
        case a11y::Role::Group:
        case a11y::Role::Toolbar:
        case a11y::Role::List:
        case a11y::Role::Tree:
        case a11y::Role::TabList:
        case a11y::Role::TabPanel:
        case a11y::Role::Table:
        case a11y::Role::Status:
        case a11y::Role::Menu:
        case a11y::Role::Label:
        case a11y::Role::Image:
        case a11y::Role::Generic:
            break;
    }
    if (n.states.focusable && !out.contains(I::setFocusAction()))
        out << I::setFocusAction();
    return out;
}

// Translates a Qt action name into a semantic request. Press becomes Default rather than
// SemanticKind::Press, and an unknown name returns false with out untouched.
bool semantic_of(const QString& action, a11y::SemanticKind& out) {
    using I = QAccessibleActionInterface;
    if (action == I::pressAction())
        out = a11y::SemanticKind::Default;
    else if (action == I::toggleAction())
        out = a11y::SemanticKind::Toggle;
    else if (action == I::increaseAction())
        out = a11y::SemanticKind::Increment;
    else if (action == I::decreaseAction())
        out = a11y::SemanticKind::Decrement;
    else if (action == I::showMenuAction())
        out = a11y::SemanticKind::ShowMenu;
    else if (action == I::setFocusAction())
        out = a11y::SemanticKind::Focus;
    else
        return false;
    return true;
}

// Shared by the window and node interfaces: the node data they show.
class NodeBase : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    // Null means there is nothing to show. Whenever this is non-null, bridge() must be non-null
    // too: child() and rect() use the bridge after checking only the node.
    virtual const NodeData* node() const = 0;
    virtual Bridge* bridge() const = 0;
    // Names the node to Bridge::act(); the window returns 0.
    virtual std::uint64_t key() const = 0;

    QAccessibleInterface* child(int index) const override {
        const NodeData* d = node();
        if (d == nullptr || index < 0 || index >= static_cast<int>(d->child_keys.size())) {
            return nullptr;
        }
        return bridge()->iface(d->child_keys[static_cast<std::size_t>(index)]);
    }
    int childCount() const override {
        const NodeData* d = node();
        return d ? static_cast<int>(d->child_keys.size()) : 0;
    }
    // Comparing pointers works because Bridge::iface() hands out the one registered object for a
    // key. The scan creates interfaces for the children it passes that have none yet.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i) {
            if (this->child(i) == child)
                return i;
        }
        return -1;
    }
    // Looks at direct children only, and where they overlap the first in tree order wins.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }
    QString text(QAccessible::Text t) const override {
        const NodeData* d = node();
        if (d == nullptr)
            return {};
        const a11y::AccessNode& n = d->entry.node;
        switch (t) {
            case QAccessible::Name:
                return qstr(n.label);
            case QAccessible::Description:
                return n.description ? qstr(*n.description) : QString();
            case QAccessible::Value:
                // A protected node's value is withheld here even if the widget filled it in.
                return n.value && !n.states.protected_ ? qstr(*n.value) : QString();
            default:
                return {};
        }
    }
    // Only the value can be written; attempts to set a name or description are ignored.
    void setText(QAccessible::Text t, const QString& text) override {
        if (t == QAccessible::Value && bridge()) {
            bridge()->act(key(), a11y::SemanticKind::SetValue, text.toStdString());
        }
    }
    QAccessible::Role role() const override {
        const NodeData* d = node();
        return d ? qt_role(d->entry.node.role, d->entry.node.states.protected_)
                 : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        const NodeData* d = node();
        // A client may still hold an interface whose node has left the tree; it sees an invisible
        // object.
        if (d == nullptr) {
            QAccessible::State s;
            s.invisible = true;
            return s;
        }
        return qt_state(d->entry.node);
    }
    QRect rect() const override {
        const NodeData* d = node();
        return d ? global_rect(bridge()->window(), d->entry.node.bounds) : QRect();
    }
    QWindow* window() const override {
        Bridge* b = bridge();
        return b ? &b->window() : nullptr;
    }

    // Actions.
    QStringList actionNames() const override {
        const NodeData* d = node();
        return d ? action_names(d->entry.node) : QStringList();
    }
    void doAction(const QString& name) override {
        a11y::SemanticKind k;
        // k has no initial value, so it may be read only after semantic_of() has returned true.
        if (bridge() && semantic_of(name, k))
            bridge()->act(key(), k, {});
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

class NodeIfaceImpl final : public NodeBase,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface,
                            public QAccessibleTableInterface,
                            public QAccessibleTableCellInterface {
  public:
    NodeIfaceImpl(Bridge* b, std::uint64_t key) : bridge_(b), key_(key) {}
    // Called by Bridge::shutdown(). Afterwards node() is null, and the queries fall back to their
    // empty answers.
    void detach() { bridge_ = nullptr; }

    const NodeData* node() const override {
        if (bridge_ == nullptr || !bridge_->alive())
            return nullptr;
        const NodeData* d = bridge_->data(key_);
        // Nodes that dropped out of the latest tree remain in the map with present unset, so
        // finding the entry is not enough.
        return d && d->present ? d : nullptr;
    }
    Bridge* bridge() const override { return bridge_; }
    std::uint64_t key() const override { return key_; }

    bool isValid() const override { return node() != nullptr; }
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        const NodeData* d = node();
        if (d == nullptr)
            return nullptr;
        return d->parent == 0 ? bridge_->window_iface() : bridge_->iface(d->parent);
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        const NodeData* d = node();
        bool text = d && is_text_role(d->entry.node.role);
        if (text && t == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (text && t == QAccessible::EditableTextInterface && !d->entry.node.states.disabled) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        if (d && t == QAccessible::TableInterface && d->entry.node.role == a11y::Role::Table)
            return static_cast<QAccessibleTableInterface*>(this);
        if (d && t == QAccessible::TableCellInterface && d->entry.node.cell)
            return static_cast<QAccessibleTableCellInterface*>(this);
        return nullptr;
    }

    // Table: the size comes from the shape when the node has one, else from its children.
    std::size_t table_size(bool rows) const {
        const NodeData* d = node();
        if (d == nullptr)
            return 0;
        if (const auto& shape = d->entry.node.table)
            return rows ? shape->rows : shape->columns;
        std::size_t n = 0;
        for (std::uint64_t k : d->child_keys) {
            const NodeData* c = bridge_->data(k);
            if (c == nullptr || !c->entry.node.cell)
                continue;
            const a11y::CellPlace& p = *c->entry.node.cell;
            if (!rows)
                n = std::max(n, p.column + 1);
            else if (p.row)
                n = std::max(n, *p.row + 1);
        }
        return n;
    }
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || column < 0 || node() == nullptr)
            return nullptr;
        return bridge_->cell_at(key_, static_cast<std::size_t>(row),
                                static_cast<std::size_t>(column));
    }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override {
        QAccessibleInterface* h =
            column < 0 ? nullptr : bridge_->column_header(key_, static_cast<std::size_t>(column));
        return h ? h->text(QAccessible::Name) : QString();
    }
    QString rowDescription(int) const override { return {}; }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return static_cast<int>(table_size(false)); }
    int rowCount() const override { return static_cast<int>(table_size(true)); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    void modelChange(QAccessibleTableModelChangeEvent*) override {}

    // Table cell.
    bool isSelected() const override {
        const NodeData* d = node();
        return d && d->entry.node.states.selected;
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override {
        const NodeData* d = node();
        if (d == nullptr || !d->entry.node.cell || !d->entry.node.cell->row)
            return {};
        QAccessibleInterface* h = bridge_->column_header(d->parent, d->entry.node.cell->column);
        return h ? QList<QAccessibleInterface*>{h} : QList<QAccessibleInterface*>{};
    }
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override {
        const NodeData* d = node();
        return d && d->entry.node.cell ? static_cast<int>(d->entry.node.cell->column) : -1;
    }
    int rowIndex() const override {
        const NodeData* d = node();
        if (d == nullptr || !d->entry.node.cell)
            return -1;
        return d->entry.node.cell->row ? static_cast<int>(*d->entry.node.cell->row) : -1;
    }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override {
        const NodeData* d = node();
        return d && d->parent != 0 ? bridge_->iface(d->parent) : nullptr;
    }

    // Text: the node's value; a protected field shows nothing.
    QString contents() const {
        const NodeData* d = node();
        if (d == nullptr || d->entry.node.states.protected_ || !d->entry.node.value)
            return {};
        return qstr(*d->entry.node.value);
    }
    // AccessNode carries neither a cursor nor a selection, so these getters give fixed answers and
    // the setters do nothing.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    QString text(int start, int end) const override {
        QString c = contents();
        start = std::clamp(start, 0, static_cast<int>(c.size()));
        // A negative end means the end of the text, and an end before start gives an empty string.
        // For "hello", (1, -1) becomes 1 to 5 and returns "ello", while (4, 2) becomes 4 to 4.
        end = std::clamp(end < 0 ? static_cast<int>(c.size()) : end, start,
                         static_cast<int>(c.size()));
        return c.mid(start, end - start);
    }
    using NodeBase::text;
    int characterCount() const override { return static_cast<int>(contents().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = *end = 0;
        return {};
    }

    // There is no partial edit request, so the whole new value is built and sent: replacing 1 to 3
    // of "abcd" with "X" sends "aXd". Unlike in text(), a negative end is clamped up to start and
    // does not mean the end of the text.
    void replaceText(int start, int end, const QString& t) override {
        QString c = contents();
        start = std::clamp(start, 0, static_cast<int>(c.size()));
        end = std::clamp(end, start, static_cast<int>(c.size()));
        QString next = c.left(start) + t + c.mid(end);
        if (bridge_)
            bridge_->act(key_, a11y::SemanticKind::SetValue, next.toStdString());
    }
    // Deleting is a replacement by nothing, and inserting is a replacement of an empty range, so
    // both share the clamping above.
    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    void insertText(int offset, const QString& t) override { replaceText(offset, offset, t); }

  private:
    Bridge* bridge_;
    std::uint64_t key_;
};

// The root interface for a window. It finds its bridge through Bridge::of() on each call and
// stores no pointer to it, so once the bridge has shut down it reports no children and ignores
// actions.
class WindowIface final : public NodeBase {
  public:
    explicit WindowIface(HostWindow* w) : window_(w) {}
    Bridge* bridge() const override { return Bridge::of(window_); }
    const NodeData* node() const override {
        Bridge* b = bridge();
        return b ? &b->top() : nullptr;
    }
    std::uint64_t key() const override { return 0; }
    bool isValid() const override { return window_ != nullptr; }
    QObject* object() const override { return window_; }
    QAccessibleInterface* parent() const override {
        // Places the window beneath the application object in Qt's accessibility tree.
        return QAccessible::queryAccessibleInterface(QGuiApplication::instance());
    }
    // Position, role and state come from the window itself rather than the root node, so they do
    // not depend on a bridge being registered.
    QRect rect() const override {
        return QRect(window_->mapToGlobal(QPoint(0, 0)), window_->size());
    }
    QAccessible::Role role() const override { return QAccessible::Window; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.active = window_->isActive();
        s.focused = window_->isActive();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        QString v = NodeBase::text(t);
        // The title stands in when the root node has no label, and also when there is no bridge to
        // ask.
        if (t == QAccessible::Name && v.isEmpty())
            return window_->title();
        return v;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

  private:
    HostWindow* window_;
};

// Tests the object's real type and ignores the class name. Returning null lets Qt go on to its
// other factories.
QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* w = dynamic_cast<HostWindow*>(object))
        return new WindowIface(w);
    return nullptr;
}

}  // namespace

QAccessible::Role qt_role(a11y::Role role, bool protected_) {
    (void)protected_;  // a protected text field stays EditableText; the passwordEdit state marks it
    switch (role) {
        case a11y::Role::Window:
            return QAccessible::Window;
        case a11y::Role::Dialog:
            return QAccessible::Dialog;
        case a11y::Role::AlertDialog:
            return QAccessible::AlertMessage;
        case a11y::Role::Region:
            return QAccessible::Pane;
        case a11y::Role::Group:
            return QAccessible::Grouping;
        case a11y::Role::Toolbar:
            return QAccessible::ToolBar;
        case a11y::Role::List:
            return QAccessible::List;
        case a11y::Role::ListItem:
            return QAccessible::ListItem;
        case a11y::Role::Tree:
            return QAccessible::Tree;
        case a11y::Role::TreeItem:
            return QAccessible::TreeItem;
        case a11y::Role::Button:
            return QAccessible::Button;
        case a11y::Role::ToggleButton:
            return QAccessible::Button;
        case a11y::Role::TabList:
            return QAccessible::PageTabList;
        case a11y::Role::Tab:
            return QAccessible::PageTab;
        case a11y::Role::TabPanel:
            return QAccessible::Pane;
        case a11y::Role::TextEditor:
            return QAccessible::EditableText;
        case a11y::Role::TextField:
            return QAccessible::EditableText;
        case a11y::Role::RadioItem:
            return QAccessible::RadioButton;
        case a11y::Role::CheckBox:
            return QAccessible::CheckBox;
        case a11y::Role::Table:
            return QAccessible::Table;
        case a11y::Role::Row:
            return QAccessible::Row;
        case a11y::Role::Cell:
            return QAccessible::Cell;
        case a11y::Role::ColumnHeader:
            return QAccessible::ColumnHeader;
        case a11y::Role::Status:
            return QAccessible::StatusBar;
        case a11y::Role::Splitter:
            return QAccessible::Splitter;
        case a11y::Role::Menu:
            return QAccessible::PopupMenu;
        case a11y::Role::MenuItem:
            return QAccessible::MenuItem;
        case a11y::Role::Label:
            return QAccessible::StaticText;
        case a11y::Role::Image:
            return QAccessible::Graphic;
        case a11y::Role::Generic:
            return QAccessible::Section;
    }
    return QAccessible::Section;
}

Bridge::Bridge(Host& host, HostWindow& window) : host_(&host), window_(&window) {
    static bool installed = false;
    if (!installed) {
        QAccessible::installFactory(factory);
        installed = true;
    }
    bridges()[window_] = this;
}

void Bridge::after_frame() {
    mark_dirty();
    if (shut_down_)
        return;
    if (!platform_asked_) {
        // Qt creates its platform bridge (AT-SPI on Linux) lazily, on the first accessibility
        // call, and a window without QWidgets makes none on its own: asked here, after the
        // first frame, so the session bus connection it opens does not hold that frame back.
        platform_asked_ = true;
        if (QAccessible::isActive() && window_->isVisible())
            window_shown();
    }
    if (!QAccessible::isActive())
        return;
    refresh();
    std::vector<std::pair<std::uint64_t, QAccessible::Event>> changes;
    changes.swap(changes_);
    std::unordered_map<std::uint64_t, QAccessible::State> state_changes;
    state_changes.swap(state_changes_);
    for (const auto& [key, kind] : changes) {
        const NodeData* d = data(key);
        if (d == nullptr || !d->present)
            continue;
        QAccessibleInterface* i = iface(key);
        if (kind == QAccessible::StateChanged) {
            QAccessibleStateChangeEvent ev(i, state_changes[key]);
            QAccessible::updateAccessibility(&ev);
        } else if (kind == QAccessible::ValueChanged) {
            QAccessibleValueChangeEvent ev(
                i, QString::fromStdString(d->entry.node.value.value_or(std::string())));
            QAccessible::updateAccessibility(&ev);
        } else {
            QAccessibleEvent ev(i, kind);
            QAccessible::updateAccessibility(&ev);
        }
    }
    std::uint64_t focused = 0;
    for (const auto& [key, d] : nodes_) {
        if (d.present && d.entry.node.states.focused) {
            focused = key;
            break;
        }
    }
    if (focused == focused_)
        return;
    focused_ = focused;
    if (focused != 0) {
        QAccessibleEvent ev(iface(focused), QAccessible::Focus);
        QAccessible::updateAccessibility(&ev);
    }
}

void Bridge::window_shown() {
    if (!platform_asked_ || !QAccessible::isActive())
        return;
    QAccessibleEvent ev(window_, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&ev);
}

Bridge::~Bridge() {
    // Does nothing if shutdown() has already been called explicitly.
    shutdown();
}

Bridge* Bridge::of(const HostWindow* window) {
    auto it = bridges().find(window);
    return it == bridges().end() ? nullptr : it->second;
}

void Bridge::shutdown() {
    if (shut_down_)
        return;
    shut_down_ = true;
    bridges().erase(window_);
    for (auto& [key, id] : ids_) {
        if (auto* i = static_cast<NodeIfaceImpl*>(QAccessible::accessibleInterface(id))) {
            i->detach();
        }
        QAccessible::deleteAccessibleInterface(id);
    }
    ids_.clear();
    nodes_.clear();
    made_cells_.clear();
}

// Stores one entry and its subtree in the flat map, queuing events for differences from what was
// stored under the same key. The chosen key is appended to keys_out, which becomes the parent's
// list of children.
void Bridge::assign(const AccessEntry& entry, std::uint64_t parent, std::size_t index,
                    std::vector<std::uint64_t>& keys_out) {
    // A node with an identifier keeps its key wherever it moves. Others are keyed by parent,
    // position and role, so inserting a sibling before one gives it a different key.
    std::uint64_t key = entry.node.id ? a11y::numeric_id(*entry.node.id)
                                      : mix(mix(parent, index + 1),
                                            static_cast<std::uint64_t>(entry.node.role) + 101);
    // Two nodes can claim one key, for instance through a repeated identifier. The first in tree
    // order keeps it, and later ones are remixed until they find a free key.
    while (used_.count(key) != 0)
        key = mix(key, parent + index);
    used_[key] = true;
    keys_out.push_back(key);
    NodeData& d = nodes_[key];
    // A key stored for the first time has no earlier content to compare with. One that was absent
    // for a while is compared with what it last showed.
    if (d.known) {
        const a11y::AccessNode& was = d.entry.node;
        const a11y::AccessNode& now = entry.node;
        if (was.label != now.label)
            changes_.emplace_back(key, QAccessible::NameChanged);
        if (was.description != now.description)
            changes_.emplace_back(key, QAccessible::DescriptionChanged);
        // This event carries the value itself, so none is queued for a node that is now protected.
        if (was.value != now.value && !now.states.protected_)
            changes_.emplace_back(key, QAccessible::ValueChanged);
        // Comparing the Qt states also catches derived flags: closing an open tree item flips both
        // expanded and collapsed, and both end up in the mask.
        QAccessible::State a = qt_state(was), b = qt_state(now);
        QAccessible::State changed;
        changed.selected = a.selected != b.selected;
        changed.focused = a.focused != b.focused;
        changed.disabled = a.disabled != b.disabled;
        changed.busy = a.busy != b.busy;
        changed.expanded = a.expanded != b.expanded;
        changed.collapsed = a.collapsed != b.collapsed;
        changed.checked = a.checked != b.checked;
        changed.pressed = a.pressed != b.pressed;
        if (changed.selected || changed.focused || changed.disabled || changed.busy ||
            changed.expanded || changed.collapsed || changed.checked || changed.pressed) {
            state_changes_[key] = changed;
            changes_.emplace_back(key, QAccessible::StateChanged);
        }
    }
    d.known = true;
    d.entry.node = entry.node;
    // The structure is kept as child_keys, so the copy does not need its nested children.
    d.entry.node.children.clear();
    d.entry.owner = entry.owner;
    d.entry.path = entry.path;
    d.parent = parent;
    d.present = true;
    std::vector<std::uint64_t> kids;
    for (std::size_t i = 0; i < entry.children.size(); ++i) {
        assign(entry.children[i], key, i, kids);
    }
    // Looked up again because the recursive calls may have inserted nodes since d was bound.
    nodes_[key].child_keys = std::move(kids);
}

void Bridge::refresh() {
    if (!dirty_ || shut_down_)
        return;
    dirty_ = false;
    AccessEntry tree = host_->access_tree();
    for (auto& [key, d] : nodes_)
        d.present = false;
    made_cells_.clear();
    used_.clear();
    top_.entry.node = tree.node;
    top_.entry.node.children.clear();
    top_.entry.owner = tree.owner;
    top_.entry.path = tree.path;
    top_.present = true;
    std::vector<std::uint64_t> kids;
    for (std::size_t i = 0; i < tree.children.size(); ++i)
        assign(tree.children[i], 0, i, kids);
    top_.child_keys = std::move(kids);
}

const NodeData& Bridge::top() {
    refresh();
    return top_;
}

const NodeData* Bridge::data(std::uint64_t key) {
    refresh();
    auto it = nodes_.find(key);
    if (it != nodes_.end() && it->second.present)
        return &it->second;
    auto made = made_cells_.find(key);
    if (made != made_cells_.end())
        return &made->second;
    return it == nodes_.end() ? nullptr : &it->second;
}

QAccessibleInterface* Bridge::cell_at(std::uint64_t table, std::size_t row, std::size_t column) {
    const NodeData* t = data(table);
    if (t == nullptr || !t->present)
        return nullptr;
    for (std::uint64_t k : t->child_keys) {
        const NodeData* c = data(k);
        if (c && c->entry.node.role == a11y::Role::Cell && c->entry.node.cell &&
            c->entry.node.cell->row == row && c->entry.node.cell->column == column) {
            return iface(k);
        }
    }
    const auto shape = t->entry.node.table;
    if (!shape || row >= shape->rows || column >= shape->columns || !shape->cell_text)
        return nullptr;
    std::optional<std::string> text = shape->cell_text(row, column);
    if (!text)
        return nullptr;
    // A key of its own per place, so asking twice gives the same object.
    const std::uint64_t key = mix(mix(mix(table, 0x7ab1e), row + 1), column + 1);
    NodeData& d = made_cells_[key];
    d.entry.node = a11y::AccessNode(a11y::Role::Cell, std::move(*text));
    d.entry.node.cell = a11y::CellPlace{row, column};
    d.entry.owner = t->entry.owner;
    d.entry.path = t->entry.path;
    d.parent = table;
    d.present = true;
    d.known = true;
    return iface(key);
}

QAccessibleInterface* Bridge::column_header(std::uint64_t table, std::size_t column) {
    const NodeData* t = data(table);
    if (t == nullptr || !t->present)
        return nullptr;
    for (std::uint64_t k : t->child_keys) {
        const NodeData* c = data(k);
        if (c && c->entry.node.role == a11y::Role::ColumnHeader && c->entry.node.cell &&
            !c->entry.node.cell->row && c->entry.node.cell->column == column) {
            return iface(k);
        }
    }
    return nullptr;
}

// Creates the interface on first request and registers it with Qt, then returns that same object
// for the key. It does not check that the key has a node.
QAccessibleInterface* Bridge::iface(std::uint64_t key) {
    if (shut_down_)
        return nullptr;
    auto it = ids_.find(key);
    if (it != ids_.end())
        return QAccessible::accessibleInterface(it->second);
    auto* i = new NodeIfaceImpl(this, key);
    ids_[key] = QAccessible::registerAccessibleInterface(i);
    return i;
}

QAccessibleInterface* Bridge::window_iface() {
    return QAccessible::queryAccessibleInterface(window_);
}

bool Bridge::act(std::uint64_t key, a11y::SemanticKind kind, std::string value) {
    // Both branches refresh first, so the request is judged against the current tree and not the
    // one the client last saw.
    const NodeData* d = key == 0 ? &top() : data(key);
    if (d == nullptr || !d->present)
        return false;
    // AT-SPI reports success for actions on disabled nodes; refuse them here.
    if (d->entry.node.states.disabled)
        return false;
    // Copied because handling the action can trigger a rebuild that overwrites the stored node
    // while the host is still using it.
    AccessEntry entry = d->entry;
    bool taken = host_->act_on(entry, kind, std::move(value));
    // Done even when the host declined, so that the next query rebuilds without waiting for a
    // frame.
    mark_dirty();
    return taken;
}

}  // namespace velm_ui::host
