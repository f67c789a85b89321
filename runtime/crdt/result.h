// A value or an error message: how the document library, and the action library built on it,
// report failure. Nothing here throws. The one template lives in common/, shared with the
// database engines.
#pragma once

#include "common/result.h"

namespace velm_crdt {

using Error = velm_common::Error;
using Done = velm_common::Done;
template <class T>
using Result = velm_common::Result<T>;
using Status = Result<Done>;

}  // namespace velm_crdt
