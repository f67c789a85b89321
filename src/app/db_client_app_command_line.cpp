// DbClientApp's command-line target: a SQLite file joins the workspace (or the connection already
// there for the same file is chosen) and is connected; a server opens the connection dialog with
// its fields, for the password; a refused target is an error status. A table named with the file
// is shown once the connection's catalogue is there.
#include <utility>

#include "app/db_client_app.h"

namespace db_client::app {

void DbClientApp::set_command_line_target(CommandLineTarget target) {
    if (target.error) {
        session_.set_status(db::Status::error(std::move(*target.error)));
        request_redraw();
        return;
    }
    if (!target.record)
        return;
    if (target.record->engine != db::Engine::Sqlite) {
        dialog_.open_for(*target.record);
        request_redraw();
        return;
    }
    // Waits for the first synchronisation, where the workspace's own connections are known.
    command_line_file_ = std::move(target.record);
    command_line_table_ = std::move(target.table);
}

void DbClientApp::apply_command_line_table() {
    if (!command_line_table_ || command_line_file_ || !session_.connected())
        return;
    for (const auto& schema : session_.catalog().schemas) {
        for (const auto& relation : schema.relations) {
            if (relation.name == *command_line_table_) {
                command_line_table_.reset();
                open_relation(schema.name, relation.name);
                return;
            }
        }
    }
}

void DbClientApp::apply_command_line_file() {
    if (!command_line_file_)
        return;
    db::ConnectionRecord record = std::move(*command_line_file_);
    command_line_file_.reset();
    const auto& list = session_.connections();
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].engine == db::Engine::Sqlite && list[i].file_path == record.file_path) {
            session_.set_active(i);
            session_.connect_active();
            request_redraw();
            return;
        }
    }
    save_connection(std::move(record));
}

}  // namespace db_client::app
