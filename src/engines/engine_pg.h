// The PostgreSQL engine on libpq. Everything else of it is reached through LiveConnection and
// open_postgres; this header only defines the cancel handle that PgCancel tokens share.
#pragma once

struct pg_cancel;  // libpq's PGcancel

namespace db {

// libpq's cancel object of one connection: the backend's process id and secret key with the
// server's address. It does not refer to the connection, so a token may outlive it; freed when
// the last token holding it is dropped.
class PgCancelHandle {
  public:
    explicit PgCancelHandle(pg_cancel* cancel) noexcept : cancel_(cancel) {}
    PgCancelHandle(const PgCancelHandle&) = delete;
    PgCancelHandle& operator=(const PgCancelHandle&) = delete;
    ~PgCancelHandle();

    // Sends the cancel request over a new connection and waits for the server to take it. Safe
    // from any thread; false when the request could not be delivered.
    bool send() const;

  private:
    pg_cancel* cancel_;
};

}  // namespace db
