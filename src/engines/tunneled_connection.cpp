// A server connection reached through an SSH tunnel: the engine's connection opened on the
// tunnel's loopback port, and the tunnel, which outlives it. When the tunnel drops, whatever the
// client library says about its closed socket is replaced by the tunnel's own message.
#include <memory>
#include <utility>

#include "engines/live_connection.h"
#include "engines/ssh_tunnel.h"

namespace db {

namespace {

class TunneledConnection final : public LiveConnection {
  public:
    TunneledConnection(std::unique_ptr<SshTunnel> tunnel, LiveConnectionPtr inner)
        : tunnel_(std::move(tunnel)), inner_(std::move(inner)) {}
    ~TunneledConnection() override {
        // The database connection says goodbye through the tunnel before the tunnel goes.
        inner_.reset();
        tunnel_.reset();
    }

    Engine engine() const override { return inner_->engine(); }
    Outcome<Catalog> load_catalog() override { return checked(inner_->load_catalog()); }
    Outcome<Catalog> load_catalog_uncounted() override {
        return checked(inner_->load_catalog_uncounted());
    }
    bool counts_apart() const override { return inner_->counts_apart(); }
    void count_rows(Catalog& catalog) override { inner_->count_rows(catalog); }
    Outcome<ResultSet> run_statement(std::string_view sql) override {
        return checked(inner_->run_statement(sql));
    }
    Outcome<KeptResult> run_keeping_rest(std::string_view sql) override {
        return checked(inner_->run_keeping_rest(sql));
    }
    Outcome<ResultSet> run_bound(const BoundStatement& statement) override {
        return checked(inner_->run_bound(statement));
    }
    CancelToken cancel_token() const override { return inner_->cancel_token(); }
    bool in_transaction() const override { return inner_->in_transaction(); }
    void set_row_sink(RowSink* sink) override {
        LiveConnection::set_row_sink(sink);
        inner_->set_row_sink(sink);
    }

  private:
    template <class T>
    Outcome<T> checked(Outcome<T> outcome) const {
        if (!outcome && tunnel_->lost()) {
            return Error{tunnel_->lost_message()};
        }
        return outcome;
    }

    std::unique_ptr<SshTunnel> tunnel_;
    LiveConnectionPtr inner_;
};

}  // namespace

Outcome<LiveConnectionPtr> open_tunneled(const ConnectionRecord& record,
                                         const ConnectAbort* abort) {
    const std::uint16_t default_port = record.engine == Engine::Mysql ? 3306 : 5432;
    // "localhost" as the SSH server resolves it; MySQL's socket meaning has no place here.
    const std::string target_host = record.host.empty() ? std::string("localhost") : record.host;
    const std::uint16_t target_port = record.port == 0 ? default_port : record.port;
    Outcome<std::unique_ptr<SshTunnel>> tunnel =
        SshTunnel::open(record.ssh, target_host, target_port, abort);
    if (!tunnel) {
        return Error{tunnel.error()};
    }
    ConnectionRecord local = record;
    local.ssh = {};
    local.host = "127.0.0.1";
    local.tls.server_name = target_host;
    local.port = tunnel.value()->local_port();
    Outcome<LiveConnectionPtr> inner =
        record.engine == Engine::Mysql ? open_mysql(local, abort) : open_postgres(local, abort);
    std::fill(local.password.begin(), local.password.end(), '\0');
    if (!inner) {
        if (inner.error() == k_connect_cancelled) {
            return Error{inner.error()};
        }
        if (tunnel.value()->lost()) {
            return Error{tunnel.value()->lost_message()};
        }
        return Error{inner.error()};
    }
    return LiveConnectionPtr(
        std::make_unique<TunneledConnection>(std::move(tunnel).value(), std::move(inner).value()));
}

}  // namespace db
