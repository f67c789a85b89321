// A value or an error message: how every call of the action library reports failure.
// Nothing here throws; decoders, payload builders and dispatch answer with an Outcome. The same
// type as the document library's, so a document failure passes through an action unchanged.
#pragma once

#include "crdt/result.h"

namespace velm_actions {

using velm_crdt::Done;
using velm_crdt::Error;
using velm_crdt::Status;

template <class T>
using Outcome = velm_crdt::Result<T>;

}  // namespace velm_actions
