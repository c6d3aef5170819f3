#pragma once

// The tracking link's messages, as plain functions: what a main sends its
// backups (the whole show once, then each change, and a heartbeat) and how a
// backup reads and checks them. Every message is one JSON object in one
// WebSocket text frame. Rows travel as the state file writes them, and are
// read back by the state file's reader, so a tracked row is the row the main
// saved. No sockets and no widgets here.

#include "show/event_record.h"
#include "show/show_edit.h"
#include "show/show_snapshot.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

// The link's WebSocket path on the web view's server.
inline constexpr char TRACK_PATH[] = "/track";
// The link's address on a main at `host`:`port`.
QUrl link_url(const QString &host, int port);
// How often the main sends its heartbeat.
inline constexpr int LINK_HEARTBEAT_MS = 200;
// The largest message a backup may send the main (a resync request is about
// 20 bytes).
inline constexpr quint64 LINK_REQUEST_LIMIT = 1024;

// The stopwatch as the link carries it: its anchors, read at the main's
// wall-clock instant at_ms, which is the main's monotonic instant at_mono_ms
// (none from a main that does not send it).
struct LinkStopwatch
{
    StopwatchAnchors anchors;
    std::int64_t at_ms = 0;
    std::optional<std::int64_t> at_mono_ms;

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
    // beat: the main's monotonic clock when it sent it.
    std::optional<std::int64_t> mono_ms;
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

// The whole show, at sequence number `seq`. `mono_offset_ms` is the main's
// monotonic clock minus its wall clock, with which the stopwatch's reading
// (made at the snapshot's wall-clock instant) is put on the monotonic base.
std::string link_show_message(std::int64_t seq, const ShowSnapshot &show, std::int64_t main_ms,
                              std::int64_t mono_offset_ms = 0);

// The messages that take a backup from `before` to `after` (both with their
// whole show), each with the next sequence number after `seq`, which is
// advanced. None when nothing a backup keeps changed. A change that is not
// one of the small kinds (rows changed in several places) is sent as the
// whole show.
std::vector<std::string> link_change_messages(std::int64_t &seq, const ShowSnapshot &before,
                                              const ShowSnapshot &after, std::int64_t main_ms,
                                              std::int64_t mono_offset_ms = 0);

// The heartbeat: the last sequence number, and the main's two clocks.
std::string link_beat_message(std::int64_t seq, std::int64_t main_ms, std::int64_t mono_ms);

// Whether a backup's message asks for the whole show again.
bool is_resync_request(const QByteArray &message);
QByteArray link_resync_request();

// --- Pairing ------------------------------------------------------------------
//
// A link is proven in both directions before anything of the show goes over
// it: the main opens with a challenge ("hello"), the backup answers with a
// challenge of its own and its proof ("auth"), and the main answers with its
// proof ("welcome"). A proof is the HMAC-SHA256, with the pairing key, of
// both challenges and the side that makes it, so neither proof can stand for
// the other and the key never goes over the wire.

enum class LinkSide { main, backup };

// 32 bytes from the system's random source, as 64 hex digits.
QByteArray new_link_challenge();
// The proof `side` makes with `key` for this pair of challenges, as hex.
QByteArray link_proof(const QByteArray &key, LinkSide side, const QByteArray &main_challenge,
                      const QByteArray &backup_challenge);
// Whether two proofs are the same, in a time that does not depend on where
// they differ.
bool same_proof(const QByteArray &a, const QByteArray &b);

std::string link_hello_message(const QByteArray &main_challenge);
std::string link_welcome_message(const QByteArray &proof);
QByteArray link_auth_request(const QByteArray &backup_challenge, const QByteArray &proof);

// What a main reads from a backup's first messages: its challenge ("hello")
// or its proof ("welcome"). None for anything else.
std::optional<QByteArray> read_hello(const QByteArray &bytes);
std::optional<QByteArray> read_welcome(const QByteArray &bytes);

// The backup's half of the opening, as a plain object: it answers the
// main's hello and checks the main's welcome.
class LinkHandshake
{
public:
    explicit LinkHandshake(QByteArray key) : _key(std::move(key)) {}
    // The answer to the main's hello; none when `bytes` is no hello.
    std::optional<QByteArray> answer(const QByteArray &bytes);
    // Whether `bytes` is the welcome of a main that holds the key (after
    // answer()).
    bool welcomed(const QByteArray &bytes) const;

private:
    QByteArray _key;
    QByteArray _main_challenge;
    QByteArray _backup_challenge;
};

// --- What a backup sends ------------------------------------------------------

enum class BackupKind {
    auth,      // its challenge and proof
    resync,    // the whole show again, please
    clock,     // the main's clocks now, please (t: the backup's clock, echoed)
    taken_over // this one has taken over the show (by, at_ms)
};

struct BackupMessage
{
    BackupKind kind = BackupKind::resync;
    QByteArray challenge;   // auth
    QByteArray proof;       // auth
    std::int64_t t = 0;     // clock
    QString by;             // taken_over: who took over (as it names itself)
    std::int64_t at_ms = 0; // taken_over: when, on the main's wall clock
    // taken_over: the port the new main serves its backups on, so that the
    // old one can follow it (0: none given).
    int link_port = 0;
};

// Reads a backup's message; none for anything that is not one (too long,
// not JSON, an unknown type, a field missing or of the wrong type).
std::optional<BackupMessage> read_backup_message(const QByteArray &bytes);

QByteArray link_clock_request(std::int64_t t);
// The main's answer: the backup's `t` echoed, and the main's two clocks.
std::string link_clock_reply(std::int64_t t, std::int64_t mono_ms, std::int64_t main_ms);
// The most of a takeover's "by" that is kept.
inline constexpr int TAKEN_OVER_BY_LIMIT = 200;
QByteArray link_taken_over_message(const QString &by, std::int64_t at_ms, int link_port = 0);
// The main's answer that it was told.
std::string link_noted_message();
bool is_noted_message(const QByteArray &bytes);

// A clock reply as a backup reads it.
struct ClockReply
{
    std::int64_t t = 0;
    std::int64_t mono_ms = 0;
    std::int64_t main_ms = 0;
};
std::optional<ClockReply> read_clock_reply(const QByteArray &bytes);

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
StopwatchValues local_stopwatch(const LinkStopwatch &link, std::int64_t offset_ms,
                                std::int64_t local_wall_ms, double monotonic_now);

// The same on the monotonic clocks alone, so that neither machine's wall
// clock moves it: `mono_offset_ms` is the main's monotonic clock minus this
// machine's (LinkClocks). The link's reading must carry at_mono_ms.
StopwatchValues local_stopwatch_monotonic(const LinkStopwatch &link, std::int64_t mono_offset_ms,
                                          double monotonic_now);

// The main's clocks as measured from this machine over the link: each clock
// reply is a sample (sent at t0, answered with the main's clocks, received
// at t1, all monotonic here); the sample with the shortest round trip of the
// recent ones gives the offset between the two monotonic clocks, as NTP
// does. The wall clocks' offset is the main's wall minus monotonic as last
// told, plus that offset, less this machine's wall minus monotonic now: a
// step of either wall clock shows at once, and moves nothing on the
// monotonic base.
class LinkClocks
{
public:
    static constexpr std::int64_t WINDOW_MS = 10000;

    // A reply that came at `local_mono_ms` to a request sent at reply.t.
    void sample(const ClockReply &reply, std::int64_t local_mono_ms);
    bool measured() const { return !_samples.empty(); }
    // The main's monotonic clock minus this machine's (0 before a sample).
    std::int64_t mono_offset_ms() const;
    // The main's wall clock minus this machine's, for this machine's wall
    // and monotonic clocks now (0 before a sample).
    std::int64_t wall_offset_ms(std::int64_t local_wall_ms, std::int64_t local_mono_ms) const;
    // The round trip of the last sample, and the shortest of the recent.
    std::int64_t last_round_trip_ms() const { return _last_rtt; }
    std::int64_t best_round_trip_ms() const;
    // How far behind a message the main sent at its monotonic `main_mono_ms`
    // arrives when it arrives at `local_mono_ms` (0 when not measured).
    std::int64_t behind_ms(std::int64_t main_mono_ms, std::int64_t local_mono_ms) const;

private:
    struct Sample
    {
        std::int64_t local_ms;
        std::int64_t rtt;
        std::int64_t offset;
    };
    // The sample of the shortest round trip; none before a sample.
    const Sample *_best() const;
    std::vector<Sample> _samples;
    std::int64_t _last_rtt = 0;
    // The main's wall minus its monotonic clock, as last told.
    std::int64_t _main_wall_minus_mono = 0;
};

// The delay past which the link is reported slow.
inline constexpr std::int64_t LINK_SLOW_MS = 250;
// What a backup says of a link this far behind ("link slow: 1.2 s behind"),
// empty below LINK_SLOW_MS.
QString link_lag_problem(std::int64_t lag_ms);

} // namespace corvane
