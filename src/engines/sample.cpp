// Placeholder until the sample workspace lands.
#include "engines/live_connection.h"

namespace db {

Outcome<LiveConnectionPtr> open_sample_database() {
    return open_sqlite_memory();
}

}  // namespace db
