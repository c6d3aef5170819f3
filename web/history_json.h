#pragma once

// The show history as the web view serves it at /history.json (the page at
// /history draws it): the kept performances, newest first, and the series of
// each act's and interval's length across the run with the run's median.
// The window hands over each new history as an immutable overview; the
// server's thread turns it into JSON once, when first asked for it.

#include "show/history_overview.h"

#include <QByteArray>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <mutex>

namespace corvane {

inline constexpr QStringView HISTORY_JSON_PATH = u"/history.json";

// The JSON of an overview (its fields are listed in docs/history.md).
QByteArray web_history_json(const HistoryOverview &overview);

// The newest history on its way from the window to the server's thread.
class HistoryFeed
{
public:
    // From the window's thread: the history as it now stands. Never blocks
    // on the JSON.
    void publish(std::shared_ptr<const HistoryOverview> overview);

    HistoryFeed();

    struct Body
    {
        QByteArray json;
        // The same JSON gzip-compressed, made with it (empty when zlib
        // failed: the JSON goes as it is).
        QByteArray gzip;
        // "\"history-<run>-<n>\"": new with every publish, and with every
        // run of the program (a random run id), so a page that was open
        // across a restart never takes the new history for its old one.
        QByteArray etag;
        // False until the window has published a history: the history is
        // still being read (served as 503 with Retry-After).
        bool ready = false;
    };
    // From the server's thread alone: the newest history's JSON, made once
    // per publish.
    Body current();

private:
    std::mutex _mutex;
    std::shared_ptr<const HistoryOverview> _overview;
    std::int64_t _seq = 0;
    QByteArray _run; // this feed's random id, in hex
    // The server's thread's own copy (never touched under the lock).
    std::int64_t _json_seq = -1;
    Body _body;
};

} // namespace corvane
