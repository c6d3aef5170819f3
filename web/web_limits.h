#pragma once

// How long the web view waits on a connection, and how many it keeps. The
// program uses the defaults; tests shorten the times so that they need not
// wait long.

#include <cstddef>

namespace corvane {

// At most this many pages are live at once.
inline constexpr int MAX_WEB_VIEWERS = 500;

// A page that shows the whole log gets at most this many of its rows, the
// newest: a long show's log stays a frame a phone can take.
inline constexpr std::size_t MAX_WEB_LOG_ROWS = 5000;
// And of those, no more than fit in about this many bytes (rows with very
// long texts, from a hand-edited state file, cost a frame no more).
inline constexpr std::size_t MAX_WEB_LOG_BYTES = 4 * 1024 * 1024;

struct WebViewLimits
{
    // A request must have arrived whole (its head, and its body if it has
    // one) this long after its first byte, or it is answered "408 Request
    // Timeout" and the connection closed.
    int request_ms = 5000;
    // A connection that waits for a request (a new one that has sent
    // nothing yet, or one whose last answer has gone) is closed after this
    // long, and so is one whose answer makes no headway for this long.
    int idle_ms = 5000;
    // After a refusal the connection is half closed and what still comes is
    // read and dropped for at most this long, so that the client reads the
    // answer before the connection goes.
    int linger_ms = 2000;
    // Open connections at most that are not pages (requests, and
    // connections not yet a page). A new one beyond it takes the place of
    // the one that has waited longest without a whole request.
    int max_connections = 600;
    // Of those, at most this many from one address: one device cannot take
    // them all.
    int max_per_address = 32;
    // Pages live at once. A new page beyond it takes the place of the
    // oldest page of the address that has the most.
    int max_viewers = MAX_WEB_VIEWERS;
    // Of those, at most this many from one address; a new one beyond it
    // takes the place of that address's oldest page.
    int max_viewers_per_address = 32;
    // A page whose unsent bytes (what Qt holds and what the system has not
    // yet seen delivered) stay above stall_bytes while fewer than
    // stall_bytes reach it, for stall_ms, does not read: it is closed.
    int stall_ms = 5000;
    qint64 stall_bytes = 64 * 1024;
    // A page that answers no ping for this long is gone or does not read
    // (a browser answers every ping): it is closed.
    int pong_timeout_ms = 20000;
    // What may wait unsent (in Qt's buffers and in the system's) on every
    // page and every request together; beyond it, the pages furthest
    // behind are closed first, then the answers furthest behind.
    qint64 unsent_budget = qint64(256) * 1024 * 1024;
    // How often the pages are looked over for the rules above.
    int watch_ms = 1000;
};

} // namespace corvane
