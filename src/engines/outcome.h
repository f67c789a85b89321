// A value or an error message: how every engine call and every worker reply reports failure.
// Nothing throws across the worker thread; errors are text meant for the status line.
#pragma once

#include "common/result.h"

namespace db {

using Error = velm_common::Error;

template <class T>
using Outcome = velm_common::Result<T>;

}  // namespace db
