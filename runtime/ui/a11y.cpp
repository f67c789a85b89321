#include "ui/a11y.h"

namespace velm_ui::a11y {

std::uint64_t numeric_id(std::string_view id) {
    std::uint64_t h = 1469598103934665603ull;
    // Reading the bytes as unsigned keeps those above 0x7f from being sign-extended, which would
    // change the hash on platforms where char is signed.
    for (unsigned char c : id) {
        h ^= c;
        h *= 1099511628211ull;
    }
    // Zero is reserved: the bridge uses key 0 for the window itself and as the parent of top-level
    // nodes.
    return h == 0 ? 1 : h;
}

namespace {
struct KindName {
    SemanticKind kind;
    std::string_view name;
};
// Both directions search this one table, so a kind added here gains its parser and its name
// together.
constexpr KindName k_kind_names[] = {
    {SemanticKind::Default, "default"},     {SemanticKind::Press, "press"},
    {SemanticKind::Toggle, "toggle"},       {SemanticKind::Increment, "increment"},
    {SemanticKind::Decrement, "decrement"}, {SemanticKind::SetValue, "set-value"},
    {SemanticKind::ShowMenu, "show-menu"},  {SemanticKind::Focus, "focus"},
};
}  // namespace

// The match is exact and case-sensitive; on failure out keeps the value the caller gave it.
bool parse_semantic_kind(std::string_view text, SemanticKind& out) {
    for (const auto& k : k_kind_names) {
        if (k.name == text) {
            out = k.kind;
            return true;
        }
    }
    return false;
}

std::string_view semantic_kind_name(SemanticKind kind) {
    for (const auto& k : k_kind_names) {
        if (k.kind == kind)
            return k.name;
    }
    // Reached for a kind that has no row in the table.
    return "default";
}

std::string_view role_name(Role role) {
    switch (role) {
        case Role::Window:
            return "window";
        case Role::Dialog:
            return "dialog";
        case Role::AlertDialog:
            return "alert-dialog";
        case Role::Region:
            return "region";
        case Role::Group:
            return "group";
        case Role::Toolbar:
            return "toolbar";
        case Role::List:
            return "list";
        case Role::ListItem:
            return "list-item";
        case Role::Tree:
            return "tree";
        case Role::TreeItem:
            return "tree-item";
        case Role::Button:
            return "button";
        case Role::ToggleButton:
            return "toggle-button";
        case Role::TabList:
            return "tab-list";
        case Role::Tab:
            return "tab";
        case Role::TabPanel:
            return "tab-panel";
        case Role::TextEditor:
            return "text-editor";
        case Role::TextField:
            return "text-field";
        case Role::RadioItem:
            return "radio-item";
        case Role::CheckBox:
            return "check-box";
        case Role::Table:
            return "table";
        case Role::Row:
            return "row";
        case Role::Cell:
            return "cell";
        case Role::ColumnHeader:
            return "column-header";
        case Role::Status:
            return "status";
        case Role::Splitter:
            return "splitter";
        case Role::Menu:
            return "menu";
        case Role::MenuItem:
            return "menu-item";
        case Role::Label:
            return "label";
        case Role::Image:
            return "image";
        case Role::Generic:
            return "generic";
    }
    return "generic";
}

}  // namespace velm_ui::a11y
