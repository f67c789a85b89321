/*
 * Encodes the action, labels it from that same payload and passes both to the host along with the
 * document.
 */
#include "doc/db_action_dispatch.h"

#include "doc/db_action_codec.h"

namespace db {

void dispatch(velm_ui::action_host::ActionHost& host, velm_crdt::Document& doc,
              const DbAction& action) {
    auto encoded = encode(action);
    auto context = action_context(encoded.payload);
    host.dispatch_with_context(doc, encoded, context);
}

}  // namespace db
