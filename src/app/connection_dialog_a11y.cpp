// The dialog's accessibility subtree and the semantic requests addressed to "db.modal.*". The
// password field is marked protected and never carries its text.
#include <string>

#include "app/connection_dialog.h"

namespace db_client::app {

namespace a11y = velm_ui::a11y;

namespace {

// The text after either prefix names the target: accessibility() builds the ids from these
// constants and semantic_request() strips them again, so both sides stay in step.
constexpr std::string_view k_engine_prefix = "db.modal.engine:";
constexpr std::string_view k_field_prefix = "db.modal.field:";

// This order is the order of the radio items. engine_named() searches the same list, so an engine
// missing here would have neither a node nor a way to be selected by id.
constexpr std::array<db::Engine, 3> k_engines{db::Engine::Sqlite, db::Engine::Postgres,
                                              db::Engine::Mysql};

std::optional<db::Engine> engine_named(std::string_view name) {
    for (db::Engine e : k_engines) {
        if (db::engine_id(e) == name) {
            return e;
        }
    }
    return std::nullopt;
}

// The result is the field's position, which also indexes inputs_ and is what focus_field() takes.
std::optional<std::size_t> field_named(std::string_view name) {
    for (std::size_t f = 0; f < k_dialog_fields; ++f) {
        if (field_info(f).semantic_name == name) {
            return f;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<a11y::AccessNode> ConnectionDialog::accessibility() const {
    if (!open_) {
        return std::nullopt;
    }
    a11y::AccessNode dialog(a11y::Role::Dialog, "New database connection");
    dialog.description = "Enter connection details. Passwords stay on this device.";
    dialog.bounds = panel_;

    a11y::AccessNode engines(a11y::Role::Group, "Database engine");
    for (db::Engine e : k_engines) {
        a11y::AccessNode item(a11y::Role::RadioItem, std::string(db::engine_display_name(e)));
        item.id = std::string(k_engine_prefix) + std::string(db::engine_id(e));
        item.states.selected = e == engine_;
        item.states.checked = e == engine_;
        for (const auto& [engine, rect] : engine_rects_) {
            if (engine == e) {
                item.bounds = rect;
            }
        }
        engines.children.push_back(std::move(item));
    }
    dialog.children.push_back(std::move(engines));

    for (std::size_t f : engine_fields(engine_)) {
        const FieldInfo& info = field_info(f);
        a11y::AccessNode node(a11y::Role::TextField, std::string(info.accessible_label));
        node.id = std::string(k_field_prefix) + std::string(info.semantic_name);
        node.states.focused = focused_ == f;
        node.states.focusable = true;
        if (inputs_[f].is_secure()) {
            node.states.protected_ = true;
        } else {
            node.value = inputs_[f].text();
        }
        for (const auto& [field, rect] : field_rects_) {
            if (field == f) {
                node.bounds = rect;
            }
        }
        dialog.children.push_back(std::move(node));
    }

    ssh_accessibility(dialog);
    tls_accessibility(dialog);

    a11y::AccessNode cancel(a11y::Role::Button, "Cancel");
    cancel.id = "db.modal.cancel";
    cancel.bounds = cancel_;
    dialog.children.push_back(std::move(cancel));
    a11y::AccessNode save(a11y::Role::Button, "Save connection");
    save.id = "db.modal.save";
    save.bounds = save_;
    dialog.children.push_back(std::move(save));
    return dialog;
}

DialogSemanticOutcome ConnectionDialog::semantic_request(std::string_view id,
                                                         const a11y::SemanticRequest& req) {
    const bool activate =
        req.kind == a11y::SemanticKind::Default || req.kind == a11y::SemanticKind::Press;
    if (id == "db.modal.cancel") {
        if (!activate) {
            return {};
        }
        close();
        return {true, std::nullopt};
    }
    if (id == "db.modal.save") {
        if (!activate) {
            return {};
        }
        return {true, save()};
    }
    if (id.starts_with(k_engine_prefix)) {
        const std::optional<db::Engine> engine = engine_named(id.substr(k_engine_prefix.size()));
        if (!engine || !(activate || req.kind == a11y::SemanticKind::Toggle)) {
            return {};
        }
        select_engine(*engine);
        return {true, std::nullopt};
    }
    if (DialogSemanticOutcome ssh = ssh_semantic_request(id, req); ssh.taken) {
        return ssh;
    }
    if (DialogSemanticOutcome tls = tls_semantic_request(id, req); tls.taken) {
        return tls;
    }
    if (id.starts_with(k_field_prefix)) {
        const std::optional<std::size_t> field = field_named(id.substr(k_field_prefix.size()));
        if (!field) {
            return {};
        }
        if (activate || req.kind == a11y::SemanticKind::Focus) {
            focus_field(*field);
            return {true, std::nullopt};
        }
        if (req.kind == a11y::SemanticKind::SetValue) {
            inputs_[*field].set_text(req.value);
            focus_field(*field);
            return {true, std::nullopt};
        }
    }
    return {};
}

}  // namespace db_client::app
