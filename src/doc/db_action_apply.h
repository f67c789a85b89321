// Applying a collaborative action to the workspace document. Actions only ever set values:
// nothing is deleted, and an action naming an entry that is not there changes nothing.
#pragma once

#include "crdt/document.h"
#include "doc/db_action.h"

namespace db {

// Runs inside the caller's open transaction; the first document failure stops the action and
// is returned (values written before it stay).
velm_crdt::Status apply(const DbAction& action, velm_crdt::Document& doc);

}  // namespace db
