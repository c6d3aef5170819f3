#pragma once

// How long the web view waits on a connection, and how many it keeps. The
// program uses the defaults; tests shorten the times so that they need not
// wait long.

#include <cstddef>

namespace corvane {

// At most this many pages are live at once; more are turned away.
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
    // Pages live at once.
    int max_viewers = MAX_WEB_VIEWERS;
};

} // namespace corvane
