// The window's controls through AT-SPI, used as a screen-reader user would (see
// a11y_controls_client.py): the real db-client binary under Xvfb with private session and
// accessibility buses. Exits 77 (skipped) when Xvfb, D-Bus, at-spi2-core or pyatspi are missing.
#include <cstdlib>

#include "atspi_session.h"

int main() {
    test_support::AtspiSession s;
    s.name = "a11y controls test";
    s.home_template = "/tmp/db_client_controls_XXXXXX";
    s.app = {VELM_DB_CLIENT};
    s.client = VELM_ATSPI_CLIENT;
    s.client_seconds = 180;
    s.prepare = [](const std::string& home) {
        ::setenv("VELM_WORKSPACE", (home + "/workspace").c_str(), 1);
        for (const char* v : {"DB_CLIENT_TABLE", "DB_CLIENT_TAB", "DB_CLIENT_MODAL",
                              "DB_CLIENT_ERROR", "DB_CLIENT_CONFIRM"}) {
            ::unsetenv(v);
        }
    };
    return test_support::run_atspi_session(s);
}
