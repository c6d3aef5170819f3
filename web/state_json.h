#pragma once

// The messages the web view sends its pages, and the one it answers. Each is
// one JSON object in a WebSocket text frame (or the body of GET /state).

#include "show/show_snapshot.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace corvane {

// The state message of a snapshot: the stopwatch, its texts, the last rows,
// the totals, the screens, and the plan and the clock check where there are
// such, numbered `seq`, stamped with the server's wall clock
// `server_ms` and its zone's offset from UTC in seconds.
QByteArray web_state_json(const ShowSnapshot &snapshot, std::int64_t seq, std::int64_t server_ms,
                          int utc_offset_s);

// The rows of a log from row `from` on, for a page that shows the whole
// log: {"type":"log","replace":…,"from":…,"count":…,"rows":[…]}. With
// `replace` the page drops what it has first; without it the rows follow
// those it has. At most `limit` rows, the newest, are sent, and no more
// older rows than keep their texts within about `byte_limit` bytes (the
// newest row always goes); `from` moves on to the first row sent.
QByteArray web_log_json(const std::vector<SnapshotRow> &log, std::size_t from, bool replace,
                        std::size_t limit, std::size_t byte_limit);

// {"type":"heartbeat","server_ms":…}
QByteArray web_heartbeat_json(std::int64_t server_ms);

// The answer to a page's {"type":"time","client_ms":<number>}: the same
// client_ms and the server's wall clock. None for anything else (not JSON,
// another type, a client_ms that is not a finite number): the server ignores
// what it does not know.
std::optional<QByteArray> web_time_reply(QByteArrayView message, std::int64_t server_ms);

// The local time zone's offset from UTC, in seconds, at that instant.
int utc_offset_seconds(std::int64_t epoch_ms);

} // namespace corvane
