// The sample database's rows: one INSERT per table, parents before children. The snippets and
// the tests rely on these facts: three genres with three tracks each and three with two, one
// album without a rating, one artist without a country, one customer without a city, one without
// a sign-up time and one without invoices.
#include "engines/sample.h"

namespace db {

// Returns the INSERT statements that fill the sample tables, as a view of a string literal that
// stays valid for the whole run of the program. Every row states its id, because rows of other
// tables refer to it by number: track 12 names album 6, which names artist 5, so the catalogue
// view shows Slow Tide as by Static Bloom on Afterglow. Changing an id therefore means changing
// each row that refers to it. The gaps matter too: customer 6 has no invoice, so the revenue
// snippet lists that customer with 0 invoices and a NULL sum.
std::string_view sample_data_script() {
    // The raw literal ends only at a closing parenthesis followed by sql and a quote, so the
    // quotes and parentheses of the rows need no escaping. The invoice totals feed the revenue
    // snippet: customer 1 has 3.96 + 1.29 = 5.25 and comes first, customer 3 follows with 4.47,
    // then customer 2 with 2.58 + 1.49 = 4.07.
    return R"sql(INSERT INTO genres (genre_id, name) VALUES
    (1, 'Rock'),
    (2, 'Jazz'),
    (3, 'Electronic'),
    (4, 'Classical'),
    (5, 'Hip-Hop'),
    (6, 'Ambient');

INSERT INTO artists (artist_id, name, country, founded) VALUES
    (1, 'Aurora Drift', 'SE', 2011),
    (2, 'Hollow & Bright', 'GB', 1998),
    (3, 'Kwame Mensah', 'GH', 2015),
    (4, 'Clara Hofmann', 'AT', 1987),
    (5, 'Static Bloom', NULL, 2019),
    (6, 'Volga Signal', 'RU', 2008),
    (7, 'Desert Freeway', 'US', 1976);

INSERT INTO albums (album_id, title, artist_id, release_date, rating) VALUES
    (1, 'Polar Nights', 1, '2014-05-02', 4.6),
    (2, 'Paper Harbour', 2, '2001-11-20', 4.1),
    (3, 'Golden Hour', 3, '2017-03-10', 4.8),
    (4, 'Winter Sonatas', 4, '1995-09-01', 4.9),
    (5, 'Neon Rain', 5, '2020-07-15', 3.9),
    (6, 'Afterglow', 5, '2022-02-28', NULL),
    (7, 'Blue Steppe', 6, '2010-12-05', 4.3),
    (8, 'Long Road Home', 7, '1981-06-14', 4.0);

INSERT INTO tracks (track_id, name, album_id, genre_id, duration_ms, unit_price, explicit, composer) VALUES
    (1, 'First Light', 1, 6, 254000, 0.99, 0, 'A. Lindqvist'),
    (2, 'Ice Roads', 1, 3, 301500, 0.99, 0, 'A. Lindqvist'),
    (3, 'Midnight Sun', 1, 6, 420000, 1.29, 0, NULL),
    (4, 'Harbour Walls', 2, 1, 198000, 0.99, 0, 'T. Whitfield'),
    (5, 'Broken Compass', 2, 1, 233000, 0.99, 1, 'T. Whitfield'),
    (6, 'Accra Morning', 3, 5, 210000, 0.99, 0, 'K. Mensah'),
    (7, 'Golden Hour', 3, 5, 265000, 1.29, 0, 'K. Mensah'),
    (8, 'Sonata in Snow', 4, 4, 512000, 1.49, 0, 'C. Hofmann'),
    (9, 'Alpine Elegy', 4, 4, 388000, 1.49, 0, 'C. Hofmann'),
    (10, 'City Pulse', 5, 3, 276000, 0.99, 0, NULL),
    (11, 'Low Battery', 6, 3, 244000, 0.99, 1, NULL),
    (12, 'Slow Tide', 6, 6, 600000, 0.79, 0, NULL),
    (13, 'Blue Steppe', 7, 2, 329000, 1.29, 0, 'D. Orlov'),
    (14, 'River Crossing', 7, 2, 287000, 1.29, 0, 'D. Orlov'),
    (15, 'Highway Blues', 8, 2, 201000, 0.99, 0, 'J. Carter');

INSERT INTO customers (customer_id, first_name, last_name, email, city, country, signup_at) VALUES
    (1, 'Anna', 'Kowalska', 'anna.k@example.com', 'Kraków', 'PL', '2023-01-12 09:30:00'),
    (2, 'Tiago', 'Silva', 'tiago.s@example.com', 'Porto', 'PT', '2023-02-03 14:05:00'),
    (3, 'Yuki', 'Tanaka', 'yuki.t@example.com', 'Osaka', 'JP', '2023-02-19 22:11:00'),
    (4, 'Erik', 'Nilsson', 'erik.n@example.com', NULL, 'SE', '2023-03-30 08:45:00'),
    (5, 'Priya', 'Sharma', 'priya.s@example.com', 'Pune', 'IN', '2023-04-22 17:20:00'),
    (6, 'Lena', 'Becker', 'lena.b@example.com', 'Hamburg', 'DE', NULL);

INSERT INTO invoices (invoice_id, customer_id, invoice_date, total) VALUES
    (1, 1, '2023-05-01 10:00:00', 3.96),
    (2, 1, '2023-06-14 11:30:00', 1.29),
    (3, 2, '2023-05-21 09:15:00', 2.58),
    (4, 3, '2023-07-02 20:00:00', 4.47),
    (5, 4, '2023-07-19 12:40:00', 0.79),
    (6, 5, '2023-08-05 16:05:00', 2.28),
    (7, 2, '2023-08-30 13:00:00', 1.49);
)sql";
}

}  // namespace db
