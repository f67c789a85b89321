// Until the window lands, the entry builds the sample workspace on the database core and says
// what the window would show.
#include <cstdio>

#include "engines/connection_record.h"
#include "engines/result_set.h"
#include "engines/sample.h"
#include "engines/session.h"

int main() {
    db::Session session;
    db::build_sample_workspace(session);

    std::printf("Database Client (window not built yet): the sample workspace is open\n");
    for (const db::ConnectionRecord& record : session.connections()) {
        std::printf("  %s  [%s, %s]%s\n", record.name.c_str(),
                    std::string(db::engine_display_name(record.engine)).c_str(),
                    db::connection_subtitle(record).c_str(), record.connected ? "  connected" : "");
    }
    std::printf("  %zu tables in the catalogue\n", session.table_count());
    if (const auto& result = session.query_result()) {
        std::printf("  first query: %s\n", db::summary_line(*result).c_str());
    }
    return 0;
}
