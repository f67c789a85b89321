/*
 * Registers a factory that owns a copy of the settings, so it can run after this returns.
 */
#include "sync/install.h"

#include "sync/pg_relay.h"
#include "ui/app.h"

namespace db::sync {

void install_from_environment(velm_ui::app::App& app) {
    auto settings = settings_from_environment();
    if (!settings) {
        return;
    }
    app.set_document_relay([s = *settings] { return start_pg_relay(s); });
}

}  // namespace db::sync
