// Letting go of a catalogue handle without freeing the catalogue on the caller's thread. A
// 30,000-table catalogue is some 600,000 allocations: freeing it where the interface thread drops
// its last handle would stall a frame, so handles are dropped on the "db-release" thread.
#pragma once

#include "engines/catalog.h"

namespace db {

// Drops `catalog` on the release thread (started on first use, stopped at exit).
void release_catalog(CatalogPtr catalog);
// Blocks until every handle given so far has been dropped.
void wait_for_catalog_releases();

}  // namespace db
