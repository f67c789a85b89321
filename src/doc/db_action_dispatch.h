// Dispatching a collaborative action from this window: the runtime's action host applies it to
// the workspace document as one change and reports it; a failure is logged there, not returned.
#pragma once

#include "crdt/document.h"
#include "doc/db_action.h"
#include "ui/services/action_host.h"

namespace db {

void dispatch(velm_ui::action_host::ActionHost& host, velm_crdt::Document& doc,
              const DbAction& action);

}  // namespace db
