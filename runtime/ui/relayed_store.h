// A workspace store that also shares its document through a relay: the folder stays the source
// of truth, and the relay carries this replica's changes out and others' in.
#pragma once

#include <memory>

#include "crdt/relay.h"
#include "ui/document_store.h"

namespace velm_ui::launch {

std::unique_ptr<DocumentStore> relayed_store(std::unique_ptr<DocumentStore> folder,
                                             std::unique_ptr<velm_crdt::Relay> relay);

}  // namespace velm_ui::launch
