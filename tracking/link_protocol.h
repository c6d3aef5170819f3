#pragma once

// The tracking link's messages, as plain functions: what a main sends its
// backups (the whole show once, then each change, and a heartbeat) and how a
// backup reads and checks them. Every message is one JSON object in one
// WebSocket text frame. Rows travel as the state file writes them, and are
// read back by the state file's reader, so a tracked row is the row the main
// saved. No sockets and no widgets here.

#include "show/event_record.h"
#include "show/show_snapshot.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

// The link's WebSocket path on the web view's server.
inline constexpr char TRACK_PATH[] = "/track";
// How often the main sends its heartbeat.
inline constexpr int LINK_HEARTBEAT_MS = 200;
// The largest message a backup may send the main (a resync request is about
// 20 bytes).
inline constexpr quint64 LINK_REQUEST_LIMIT = 1024;

// The stopwatch as the link carries it: its anchors, read at the main's
// wall-clock instant at_ms.
struct LinkStopwatch
{
    StopwatchAnchors anchors;
    std::int64_t at_ms = 0;

    bool operator==(const LinkStopwatch &) const = default;
};

enum class LinkKind {
    show,      // the whole show: every row, the marker numbers, the stopwatch
    append,    // rows added at the end
    rename,    // one row changed in place (its name, or any field)
    remove,    // one row deleted ("delete" on the wire)
    clear,     // the log emptied
    stopwatch, // only the stopwatch or the marker numbers changed
    beat       // the heartbeat: the main's clock and its last sequence number
};

// One message as a backup reads it.
struct LinkMessage
{
    LinkKind kind = LinkKind::beat;
    std::int64_t seq = 0;
    // The main's wall clock when it sent the message.
    std::int64_t main_ms = 0;
    std::optional<LinkStopwatch> stopwatch;
    // show: every row; append: the new rows; rename: the one row.
    EventRecords events;
    // rename, remove: the row's index.
    std::int64_t row = -1;
    // show: every marker number in use.
    std::set<std::int64_t> used_marker_ids;
    // The other kinds: marker numbers that came and went with the change.
    std::set<std::int64_t> markers_added;
    std::set<std::int64_t> markers_removed;
};

// --- The main's side ---------------------------------------------------------

// The whole show, at sequence number `seq`.
std::string link_show_message(std::int64_t seq, const ShowSnapshot &show, std::int64_t main_ms);

// The messages that take a backup from `before` to `after` (both with their
// whole show), each with the next sequence number after `seq`, which is
// advanced. None when nothing a backup keeps changed. A change that is not
// one of the small kinds (rows changed in several places) is sent as the
// whole show.
std::vector<std::string> link_change_messages(std::int64_t &seq, const ShowSnapshot &before,
                                              const ShowSnapshot &after, std::int64_t main_ms);

std::string link_beat_message(std::int64_t seq, std::int64_t main_ms);

// Whether a backup's message asks for the whole show again.
bool is_resync_request(const QByteArray &message);
QByteArray link_resync_request();

// --- The backup's side -------------------------------------------------------

struct LinkReadResult
{
    std::optional<LinkMessage> message;
    QString error; // why it could not be read, when there is no message
};

// Reads one message. Anything that is not a message of the link (not JSON,
// an unknown type, a missing or wrong-typed field, a row index out of
// range, a number that is no number of the link) is an error, never a
// crash.
LinkReadResult read_link_message(const QByteArray &bytes);

// Where a backup stands on the link: the last sequence number applied and
// the rows it holds.
struct LinkCursor
{
    bool has_show = false;
    std::int64_t seq = 0;
    std::int64_t row_count = 0;
};

enum class LinkVerdict {
    apply, // apply it, then advance the cursor (advance_link_cursor)
    idle,  // nothing to apply (a heartbeat in step)
    resync // a change was missed or cannot be applied: ask for the show
};

struct LinkCheck
{
    LinkVerdict verdict = LinkVerdict::idle;
    QString problem; // for resync: what is wrong, for the operator
};

// Whether `message` can be applied to the show at `cursor`: a show always;
// a change only when it is the next in sequence and its row exists; a
// heartbeat asks for the show when its sequence number is not the cursor's.
LinkCheck check_link_message(const LinkCursor &cursor, const LinkMessage &message);

// The cursor after `message` was applied.
LinkCursor advance_link_cursor(const LinkCursor &cursor, const LinkMessage &message);

// The offset between the main's wall clock and this machine's, measured on
// the link: each message says when the main sent it; the smallest delay is
// the best guess, so the largest (main_ms - received_ms) of the recent
// samples is taken.
class ClockOffset
{
public:
    // How long a sample counts.
    static constexpr std::int64_t WINDOW_MS = 10000;

    void sample(std::int64_t main_ms, std::int64_t local_ms);
    // main's clock minus this machine's, in milliseconds; none before any
    // sample.
    std::optional<std::int64_t> offset_ms() const;

private:
    struct Sample
    {
        std::int64_t local_ms;
        std::int64_t offset;
    };
    std::vector<Sample> _samples;
};

// The stopwatch's fields on this machine that run on as the main's do: the
// running segment's monotonic start is moved back by how long the main's
// segment had run, and by the time since the main's reading (its clock
// corrected by `offset_ms`).
struct LocalStopwatch
{
    bool running = false;
    std::optional<double> start_monotonic;
    double accumulated_seconds = 0.0;
    double total_playing_seconds = 0.0;
    bool started_since_reset = false;
};
LocalStopwatch local_stopwatch(const LinkStopwatch &link, std::int64_t offset_ms,
                               std::int64_t local_wall_ms, double monotonic_now);

} // namespace corvane
