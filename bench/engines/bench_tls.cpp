// Connecting with the server verified against connecting over TLS without verification, each
// until the worker's Connected reply (the catalogue is loaded and ready): PostgreSQL with
// verify-full against the test run's CA, MySQL with a pinned certificate. The TLS-enabled servers
// of the test scripts (VELM_TEST_*_TLS_*).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "bench_util.h"
#include "engines/tls_probe.h"
#include "engines/worker.h"
#include "server_bench.h"

namespace {

using namespace db;

constexpr int k_rounds = 30;

// Median milliseconds from Connect to Connected; negative when a connect fails.
double time_connects(const ConnectionRecord& record) {
    std::vector<double> samples;
    for (int i = 0; i < k_rounds; ++i) {
        WorkerHandle worker = WorkerHandle::start();
        const std::int64_t start = monotonic_ns();
        worker.send(Connect{record});
        std::vector<WorkerReply> replies = worker.wait_all();
        samples.push_back(elapsed_ms_since(start));
        if (replies.size() != 1 || !std::holds_alternative<Connected>(replies[0])) {
            const auto* failed = std::get_if<ConnectFailed>(&replies[0]);
            std::fprintf(stderr, "bench_tls: connect failed: %s\n",
                         failed ? failed->error.c_str() : "unexpected reply");
            return -1;
        }
    }
    return bench::median(samples);
}

void report(const char* name, double verified, double unverified) {
    if (verified < 0 || unverified < 0) {
        return;
    }
    std::printf("BENCH %s %.2f ms\n", name, verified);
    std::printf("BENCH %s_unverified %.2f ms\n", name, unverified);
    std::printf("RATIO %s %.2f %.2f %.4f\n", name, verified, unverified, verified / unverified);
}

ConnectionRecord tls_record(Engine engine, const char* prefix, const char* port_var) {
    ConnectionRecord record = bench::server_record(
        engine, prefix, bench::env(("VELM_TEST_" + std::string(prefix) + "_DATABASE").c_str()));
    record.port = static_cast<std::uint16_t>(std::atoi(bench::env(port_var).c_str()));
    record.host = "127.0.0.1";
    return record;
}

}  // namespace

int main() {
    if (bench::env("VELM_TEST_PG_TLS_PORT").empty() ||
        bench::env("VELM_TEST_MYSQL_TLS_PORT").empty()) {
        std::fprintf(stderr, "bench_tls: no TLS servers (VELM_TEST_*_TLS_*), skipped\n");
        return 0;
    }
    {
        ConnectionRecord unverified = tls_record(Engine::Postgres, "PG", "VELM_TEST_PG_TLS_PORT");
        unverified.tls.mode = std::nullopt;  // libpq's prefer: TLS without verification
        ConnectionRecord verified = unverified;
        verified.tls.mode = TlsMode::VerifyFull;
        verified.tls.ca_file = bench::env("VELM_TEST_PG_TLS_FILES") + "/ca.crt";
        report("pg_connect_verify_full", time_connects(verified), time_connects(unverified));
    }
    {
        ConnectionRecord unverified =
            tls_record(Engine::Mysql, "MYSQL", "VELM_TEST_MYSQL_TLS_PORT");
        unverified.tls.mode = std::nullopt;
        ConnectionRecord pinned = unverified;
        pinned.tls.mode = TlsMode::Require;
        Outcome<TlsProbe> probe =
            probe_server_tls(Engine::Mysql, pinned.host, pinned.port, false, {});
        if (!probe || !probe.value().offered) {
            std::fprintf(stderr, "bench_tls: the MySQL server offers no TLS\n");
            return 1;
        }
        const std::string pin = "/tmp/velm-bench-tls-pin-" + std::to_string(::getpid()) + ".pem";
        std::ofstream(pin) << probe.value().certificate.pem;
        pinned.tls.pinned_cert_file = pin;
        pinned.tls.pinned_sha256 = probe.value().certificate.sha256;
        report("mysql_connect_pinned", time_connects(pinned), time_connects(unverified));
        std::remove(pin.c_str());
    }
    return 0;
}
