// A private desktop session for accessibility tests: Xvfb (display from -displayfd), a session
// bus, the AT-SPI bus launcher and its registry. The application and a pyatspi client run in it;
// every process started is ended by its PID.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct AtspiSession {
    std::string name;              // prefix of the messages, e.g. "atspi test"
    std::string home_template;     // mkdtemp template of the private HOME/XDG dirs
    std::vector<std::string> app;  // argv of the application under test
    std::string client;            // the python client script
    int client_seconds = 90;       // how long the client may take
    // Called with the private home once the display and bus variables are set, before the
    // launcher starts: the test's own environment.
    std::function<void(const std::string& home)> prepare;
};

// The client's exit status; 77 (skipped) when Xvfb, D-Bus, at-spi2-core or pyatspi are missing.
int run_atspi_session(const AtspiSession& session);

}  // namespace test_support
