// The sample music-store database's schema, run as one batch when the sample connection opens.
#include "engines/sample.h"

namespace db {

// Returns the statements that create the sample's tables, indexes and one view, as a view of a
// string literal with static lifetime. Tables come before the indexes and the view built on them,
// and the data script and the snippets use these column names, so a renamed column has to change
// there as well. The creation statements have no IF NOT EXISTS, so running the batch twice on one
// database fails at the first table.
std::string_view sample_schema_script() {
    // The view uses LEFT JOINs because a track's album_id and genre_id may be NULL: such a track
    // still appears, with NULL for the artist, album or genre it lacks.
    return R"sql(CREATE TABLE artists (
    artist_id   INTEGER PRIMARY KEY,
    name        TEXT NOT NULL,
    country     TEXT,
    founded     INTEGER
);

CREATE TABLE albums (
    album_id    INTEGER PRIMARY KEY,
    title       TEXT NOT NULL,
    artist_id   INTEGER NOT NULL REFERENCES artists(artist_id),
    release_date DATE,
    rating      REAL
);

CREATE TABLE genres (
    genre_id    INTEGER PRIMARY KEY,
    name        TEXT NOT NULL UNIQUE
);

CREATE TABLE tracks (
    track_id    INTEGER PRIMARY KEY,
    name        TEXT NOT NULL,
    album_id    INTEGER REFERENCES albums(album_id),
    genre_id    INTEGER REFERENCES genres(genre_id),
    duration_ms INTEGER NOT NULL,
    unit_price  NUMERIC(10,2) NOT NULL DEFAULT 0.99,
    explicit    BOOLEAN NOT NULL DEFAULT 0,
    composer    TEXT
);

CREATE TABLE customers (
    customer_id INTEGER PRIMARY KEY,
    first_name  TEXT NOT NULL,
    last_name   TEXT NOT NULL,
    email       TEXT NOT NULL UNIQUE,
    city        TEXT,
    country     TEXT,
    signup_at   DATETIME
);

CREATE TABLE invoices (
    invoice_id  INTEGER PRIMARY KEY,
    customer_id INTEGER NOT NULL REFERENCES customers(customer_id),
    invoice_date DATETIME NOT NULL,
    total       NUMERIC(10,2) NOT NULL
);

CREATE INDEX idx_albums_artist ON albums(artist_id);
CREATE INDEX idx_tracks_album ON tracks(album_id);
CREATE INDEX idx_tracks_genre ON tracks(genre_id);
CREATE INDEX idx_invoices_customer ON invoices(customer_id);
CREATE INDEX idx_customers_country ON customers(country);

CREATE VIEW track_catalog AS
SELECT t.track_id,
       t.name        AS track,
       ar.name       AS artist,
       al.title      AS album,
       g.name        AS genre,
       t.unit_price
FROM tracks t
LEFT JOIN albums al ON al.album_id = t.album_id
LEFT JOIN artists ar ON ar.artist_id = al.artist_id
LEFT JOIN genres g ON g.genre_id = t.genre_id;
)sql";
}

}  // namespace db
