// The tracking link's messages: what a main sends for each change, read back
// and applied by a backup to the same rows; what a backup refuses.

#include "show/state_document.h"
#include "tracking/link_protocol.h"

#include "support/test_env.h"

#include <QTest>

#include <algorithm>
#include <string>

using namespace corvane;

// Lets a LinkVerdict be stored in a QVariant, which is how a test table holds its cells, so that
// it can be a column type for addColumn() and QFETCH(). The macro has to stand outside any
// namespace, hence the full name.
Q_DECLARE_METATYPE(corvane::LinkVerdict)

namespace {

// A row as the window makes it; a marker when `name` starts with "M".
EventRecord row(const QString &name)
{
    // Times and seconds are the same in all rows made here, so two rows differ only by name and,
    // for markers, by the number taken from it. Equal names therefore give equal texts, which is
    // what lets a test say "this row did not change".
    EventRecord record;
    record.event = name;
    record.clock_time = QStringLiteral("20:00:01");
    record.timer_time = QStringLiteral("00:00:01");
    record.event_timestamp_ms = QVariant::fromValue<qlonglong>(1765738801000);
    record.timer_seconds = 1.25;
    record.total_playing_seconds = 1.25;
    if (name.startsWith(QLatin1Char('M'))) {
        // "M12" gives marker number 12. A name that starts with M but does not go on with digits
        // would get number 0, as toLongLong() returns 0 when it cannot read the text, so the tests
        // name ordinary rows without a leading M.
        record.marker_id = QVariant::fromValue<qlonglong>(name.mid(1).toLongLong());
        record.event_kind = QStringLiteral("marker");
        record.event_source = QStringLiteral("osc");
        record.external_id = QStringLiteral("10.0.0.4");
        record.source = QStringLiteral("OSC");
    } else {
        record.event_kind = QStringLiteral("start");
    }
    return record;
}

// Uses the same state_event_text() as texts_of() below. Rows on the main's side and rows read back
// from a message can thus be compared as plain strings.
std::vector<std::string> texts(const QStringList &names)
{
    std::vector<std::string> out;
    for (const QString &name : names)
        out.push_back(state_event_text(row(name)));
    return out;
}

// Every snapshot carries the same `at_ms`, so two of them differ only in what the caller passes.
// The time of writing a message is given separately to the link functions, which lets a test tell
// the two times apart.
ShowSnapshot show(const QStringList &names, StopwatchAnchors anchors = {},
                  std::set<std::int64_t> markers = {})
{
    ShowSnapshot snapshot;
    snapshot.at_ms = 1765738802000;
    snapshot.anchors = anchors;
    auto full = std::make_shared<FullShow>();
    full->row_texts = texts(names);
    // Row names and used marker numbers are independent here: a row "M1" does not put 1 into the
    // set. A test that cares about the numbers passes them itself.
    full->used_marker_ids = std::move(markers);
    snapshot.full = std::move(full);
    return snapshot;
}

QString kind_name(LinkKind kind)
{
    // There is no default case, so a compiler that warns about unhandled enumerators points here
    // when a kind is added. The names are the message types on the wire, which is why `remove`
    // reads "delete".
    switch (kind) {
    case LinkKind::show:
        return QStringLiteral("show");
    case LinkKind::append:
        return QStringLiteral("append");
    case LinkKind::rename:
        return QStringLiteral("rename");
    case LinkKind::remove:
        return QStringLiteral("delete");
    case LinkKind::clear:
        return QStringLiteral("clear");
    case LinkKind::stopwatch:
        return QStringLiteral("stopwatch");
    case LinkKind::beat:
        return QStringLiteral("beat");
    }
    return {};
}

// A backup's log, changed as the window changes its table.
void apply(EventRecords &rows, const LinkMessage &message)
{
    // Changes rows without checking anything. Call it only with a message that read_link_message()
    // accepted and check_link_message() judged `apply` for a cursor that matches `rows`.
    switch (message.kind) {
    case LinkKind::show:
        rows = message.events;
        break;
    case LinkKind::append:
        rows.insert(rows.end(), message.events.begin(), message.events.end());
        break;
    case LinkKind::rename:
        // Takes the first event as the new row, so the message must hold one, and `row` must lie
        // inside the table: indexing a vector past its end is undefined behaviour. The cast is
        // there because `row` is signed.
        rows[static_cast<std::size_t>(message.row)] = message.events.front();
        break;
    case LinkKind::remove:
        rows.erase(rows.begin() + message.row);
        break;
    case LinkKind::clear:
        rows.clear();
        break;
    case LinkKind::stopwatch:
    case LinkKind::beat:
        // Neither kind touches the rows. A stopwatch message may still bring anchors and marker
        // numbers, which the tests check on the message itself.
        break;
    }
}

// The counterpart of texts() for records that came over the link. Comparing its result with the
// main's `row_texts` shows that a row writes the same text after the trip as before it.
std::vector<std::string> texts_of(const EventRecords &rows)
{
    std::vector<std::string> out;
    for (const EventRecord &record : rows)
        out.push_back(state_event_text(record));
    return out;
}

// QVERIFY() cannot be used here, since it returns without a value and this function has to return
// a message. A text that cannot be read is logged with its reason and gives a default LinkMessage,
// and the caller's own comparisons have to catch it.
LinkMessage read_ok(const std::string &text)
{
    const LinkReadResult read = read_link_message(QByteArray::fromStdString(text));
    if (!read.message)
        qWarning("not read (%s): %s", qPrintable(read.error), text.c_str());
    return read.message.value_or(LinkMessage{});
}

} // namespace

// A slot whose name ends in _data fills the table for the slot of the same name without the
// ending, which then runs once for each row. The class has no fields, and each test builds its own
// snapshots, cursors and clocks, so no test depends on another having run.
class TestLinkProtocol : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void a_change_brings_the_backup_to_the_same_rows_data();
    void a_change_brings_the_backup_to_the_same_rows();
    void stopwatch_and_marker_numbers_travel_alone();
    void whole_show_round_trip();
    void change_size_does_not_grow_with_the_log();
    void garbage_is_refused_data();
    void garbage_is_refused();
    void backup_checks_sequence_and_rows_data();
    void backup_checks_sequence_and_rows();
    void resync_request();
    void clock_offset_takes_the_smallest_delay();
    void stopwatch_runs_on_from_the_anchors_data();
    void stopwatch_runs_on_from_the_anchors();
    void pairing_proves_the_key_both_ways_data();
    void pairing_proves_the_key_both_ways();
    void backup_messages_data();
    void backup_messages();
    void clocks_take_the_shortest_round_trip();
    void a_wall_clock_step_moves_nothing_on_the_monotonic_base_data();
    void a_wall_clock_step_moves_nothing_on_the_monotonic_base();
    void lag_is_said_past_the_threshold_data();
    void lag_is_said_past_the_threshold();
};

void TestLinkProtocol::a_change_brings_the_backup_to_the_same_rows_data()
{
    // A small message is expected only where one step explains the whole difference: rows added
    // after unchanged ones, one row replaced, one row taken out, or the table emptied. Anything
    // else is expected to send the whole show.
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("after");
    QTest::addColumn<QString>("kind"); // empty: no message

    const QStringList three{"Start", "M1", "M2"};
    QTest::newRow("one row appended")
        << three << QStringList{"Start", "M1", "M2", "M3"} << "append";
    QTest::newRow("rows appended together")
        << three << QStringList{"Start", "M1", "M2", "M3", "M4", "Stop"} << "append";
    QTest::newRow("first rows") << QStringList{} << QStringList{"Start"} << "append";
    QTest::newRow("middle row renamed") << three << QStringList{"Start", "Cue A", "M2"} << "rename";
    QTest::newRow("last row renamed") << three << QStringList{"Start", "M1", "Bows"} << "rename";
    QTest::newRow("first row deleted") << three << QStringList{"M1", "M2"} << "delete";
    QTest::newRow("middle row deleted") << three << QStringList{"Start", "M2"} << "delete";
    QTest::newRow("last row deleted") << three << QStringList{"Start", "M1"} << "delete";
    QTest::newRow("cleared") << three << QStringList{} << "clear";
    // Three rows become one, so two rows went. A delete takes out a single row and a clear leaves
    // none, so the whole show goes instead.
    QTest::newRow("cleared, then new rows") << three << QStringList{"Start"} << "show";
    QTest::newRow("two rows renamed") << three << QStringList{"A", "M1", "B"} << "show";
    // An append can only add behind the last row. Here "X" lands at row 1 and moves two rows down,
    // which no small message can say.
    QTest::newRow("row inserted in the middle")
        << three << QStringList{"Start", "X", "M1", "M2"} << "show";
    // The row count stays at 3, but rows 1 and 2 both differ ("M1" to "M2", "M2" to "M9"). A
    // rename replaces one row only, so equal counts alone must not lead to one.
    QTest::newRow("deleted and appended") << three << QStringList{"Start", "M2", "M9"} << "show";
    QTest::newRow("nothing changed") << three << three << "";
}

void TestLinkProtocol::a_change_brings_the_backup_to_the_same_rows()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, kind);

    const ShowSnapshot old_show = show(before);
    const ShowSnapshot new_show = show(after);
    // link_change_messages() takes `seq` by reference as the last number used and raises it for
    // each message it makes: 41 becomes 42 for one message and stays 41 when nothing changed. A
    // number spent without a message would look like a missed change to the backup.
    std::int64_t seq = 41;
    const auto messages = link_change_messages(seq, old_show, new_show, 1765738803000);
    if (kind.isEmpty()) {
        QVERIFY(messages.empty());
        QCOMPARE(seq, 41);
        return;
    }
    QCOMPARE(messages.size(), std::size_t(1));
    QCOMPARE(seq, 42);

    // The backup holds the old show, as the link brought it.
    LinkMessage first = read_ok(link_show_message(41, old_show, 1765738802500));
    // The cursor starts empty and takes its sequence number and row count from the whole show.
    // Having seen 41, it expects 42 next, which is the number the change was given above.
    EventRecords rows = first.events;
    LinkCursor cursor = advance_link_cursor({}, first);

    const LinkMessage message = read_ok(messages.front());
    QCOMPARE(kind_name(message.kind), kind);
    QCOMPARE(message.seq, 42);
    QCOMPARE(message.main_ms, 1765738803000);
    // The check has to come before apply() and before the cursor moves on, because it compares the
    // message with the state from before the change. Against a cursor already at 42, message 42
    // would be a repeat and call for a resync.
    QCOMPARE(check_link_message(cursor, message).verdict, LinkVerdict::apply);
    apply(rows, message);
    cursor = advance_link_cursor(cursor, message);
    // Row for row what the main's save wrote.
    QVERIFY(texts_of(rows) == new_show.full->row_texts);
    // The cursor counts rows by itself, without seeing the table. For "one row appended" it must
    // go from 3 to 4; if it drifted from the real count, later renames and deletes would be
    // checked against the wrong range.
    QCOMPARE(cursor.row_count, after.size());
    QCOMPARE(cursor.seq, 42);
}

void TestLinkProtocol::stopwatch_and_marker_numbers_travel_alone()
{
    const QStringList rows{"Start", "M1"};
    // The values are, in order: running, accumulated seconds, total playing seconds, started since
    // reset, and seconds in the running segment. The last is 0 while the stopwatch is stopped.
    const StopwatchAnchors stopped{false, 12.5, 30.0, true, 0.0};
    const StopwatchAnchors running{true, 12.5, 30.0, true, 0.75};
    std::int64_t seq = 7;

    auto messages =
        link_change_messages(seq, show(rows, stopped, {1}), show(rows, running, {1}), 5);
    // Rows and marker numbers are the same in both snapshots and only the anchors differ, so a
    // single message without rows has to be enough.
    QCOMPARE(messages.size(), std::size_t(1));
    LinkMessage message = read_ok(messages.front());
    QCOMPARE(message.kind, LinkKind::stopwatch);
    QVERIFY(message.stopwatch);
    QCOMPARE(message.stopwatch->anchors, running);
    // This is the snapshot's time, set in show(), and not the 5 passed as the time of sending. The
    // backup counts on from the moment the anchors were read, so the two must not be mixed up.
    QCOMPARE(message.stopwatch->at_ms, 1765738802000);

    // A marker number given back (its row stays, renamed by hand elsewhere).
    messages = link_change_messages(seq, show(rows, running, {1, 2}), show(rows, running, {1}), 6);
    QCOMPARE(messages.size(), std::size_t(1));
    message = read_ok(messages.front());
    // A change of marker numbers alone has no kind of its own and travels as a stopwatch message.
    // Only the difference is sent: going from {1, 2} to {1} gives 2 as removed and nothing as
    // added.
    QCOMPARE(message.kind, LinkKind::stopwatch);
    QCOMPARE(message.markers_removed, (std::set<std::int64_t>{2}));
    QVERIFY(message.markers_added.empty());
    // `seq` started at 7, and the two calls so far made one message each.
    QCOMPARE(seq, 9);

    // A new row with its marker number and a stopwatch that was stopped.
    messages = link_change_messages(seq, show(rows, running, {1}),
                                    show({"Start", "M1", "M2"}, stopped, {1, 2}), 7);
    message = read_ok(messages.front());
    // Three changes at once still make one message: the append carries the new row, the added
    // marker number 2 (without 1, which was in use before) and the new anchors. The backup thus
    // never holds the row without its number.
    QCOMPARE(message.kind, LinkKind::append);
    QCOMPARE(message.markers_added, (std::set<std::int64_t>{2}));
    QVERIFY(message.stopwatch);
    QCOMPARE(message.stopwatch->anchors, stopped);
}

void TestLinkProtocol::whole_show_round_trip()
{
    // These fractions (.5, .25, .125) are exact in binary, so the anchors can be compared for
    // equality after the trip through JSON text without a tolerance.
    const StopwatchAnchors anchors{true, 3600.5, 5400.25, true, 12.125};
    const ShowSnapshot main_show = show({"Start", "M1", "M7", "Stop"}, anchors, {1, 7});
    const LinkMessage message = read_ok(link_show_message(99, main_show, 1765738809999));
    QCOMPARE(message.kind, LinkKind::show);
    QCOMPARE(message.seq, 99);
    QCOMPARE(message.main_ms, 1765738809999);
    QCOMPARE(message.used_marker_ids, (std::set<std::int64_t>{1, 7}));
    QVERIFY(message.stopwatch);
    QCOMPARE(message.stopwatch->anchors, anchors);
    QVERIFY(texts_of(message.events) == main_show.full->row_texts);
    // Hidden fields arrive as the state file's reader gives them.
    QCOMPARE(message.events[2].marker_id.toLongLong(), 7);
    // Index 2 is the row "M7", the second marker. The fields are checked one by one on the record
    // as well, since the tests after this show rely on them being filled and not only on the text
    // being equal.
    QCOMPARE(message.events[2].external_id.toString(), QStringLiteral("10.0.0.4"));
    QCOMPARE(message.events[2].source, QStringLiteral("OSC"));
}

void TestLinkProtocol::change_size_does_not_grow_with_the_log()
{
    QStringList small{"Start"}, large{"Start"};
    // Gives the large log 2001 rows against 1 in the small one. M9999, appended below, lies
    // outside M1 to M2000, so it is a new marker in both.
    for (int i = 1; i <= 2000; ++i)
        large << QStringLiteral("M%1").arg(i);
    for (QStringList *names : {&small, &large}) {
        QStringList after = *names;
        after << QStringLiteral("M9999");
        std::int64_t seq = 0;
        const auto before_show = show(*names, {}, {1, 2, 3});
        const auto after_show = show(after, {}, {1, 2, 3, 9999});
        // Both logs have to pass the same size limit. A message that carried the earlier rows
        // would pass for the small log and fail for the large one.
        const auto messages = link_change_messages(seq, before_show, after_show, 1);
        QCOMPARE(messages.size(), std::size_t(1));
        // One row, its marker number and the head: well under a kilobyte.
        QVERIFY2(messages.front().size() < 700, messages.front().c_str());
    }
}

void TestLinkProtocol::garbage_is_refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // A complete, valid heartbeat. Many cases below are this text with one thing wrong, so that
    // the refusal can be put down to that one thing.
    const QByteArray beat = R"({"type":"beat","seq":1,"main_ms":5})";
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("hello");
    QTest::newRow("cut short") << QByteArray(R"({"type":"beat","seq":1,)");
    QTest::newRow("an array") << QByteArray("[1,2]");
    QTest::newRow("no type") << QByteArray(R"({"seq":1,"main_ms":5})");
    QTest::newRow("unknown type") << QByteArray(R"({"type":"explode","seq":1,"main_ms":5})");
    QTest::newRow("type not a text") << QByteArray(R"({"type":3,"seq":1,"main_ms":5})");
    QTest::newRow("no sequence number") << QByteArray(R"({"type":"beat","main_ms":5})");
    QTest::newRow("negative sequence number")
        << QByteArray(R"({"type":"beat","seq":-1,"main_ms":5})");
    QTest::newRow("sequence number as text")
        << QByteArray(R"({"type":"beat","seq":"1","main_ms":5})");
    // 18446744073709551615 is 2^64 - 1. It fits an unsigned 64-bit number but not the signed one
    // the sequence is kept in, where a plain conversion would turn it into a negative number.
    QTest::newRow("sequence number past 64 bits")
        << QByteArray(R"({"type":"beat","seq":18446744073709551615,"main_ms":5})");
    QTest::newRow("sequence number a fraction")
        << QByteArray(R"({"type":"beat","seq":1.5,"main_ms":5})");
    QTest::newRow("no clock") << QByteArray(R"({"type":"beat","seq":1})");
    // A parser that calls itself for each open bracket could run out of stack on 100,000 of them.
    // The reader has to come back with an error instead.
    QTest::newRow("nested deeply") << QByteArray(100000, '[');
    // The bytes ff and fe never occur in UTF-8. This is an ordinary string with escaped quotes
    // because \x escapes are not interpreted in a raw string.
    QTest::newRow("invalid UTF-8")
        << QByteArray("{\"type\":\"be\xff\xfe\",\"seq\":1,\"main_ms\":5}");
    QTest::newRow("show without stopwatch")
        << QByteArray(R"({"type":"show","seq":1,"main_ms":5,"used_marker_ids":[],"events":[]})");
    // A valid stopwatch member without the braces of the message around it. The cases that use it
    // can then only be refused for the part they get wrong, not for a missing stopwatch.
    const QByteArray sw = R"("stopwatch":{"running":false,"accumulated_seconds":0.0,)"
                          R"("total_playing_seconds":0.0,"started_since_reset":false,)"
                          R"("segment_seconds":0.0,"at_ms":5})";
    QTest::newRow("show without rows") << (R"({"type":"show","seq":1,"main_ms":5,)" + sw + "}");
    QTest::newRow("rows not an array")
        << (R"({"type":"show","seq":1,"main_ms":5,)" + sw + R"(,"events":{"a":1}})");
    // The first row is fine and the second is the number 7. One bad row refuses the whole message;
    // skipping it would leave the backup with fewer rows than the main.
    QTest::newRow("a row that is a number")
        << (R"({"type":"show","seq":1,"main_ms":5,)" + sw + R"(,"events":[{"event":"A"},7]})");
    QTest::newRow("stopwatch with negative seconds")
        << QByteArray(R"({"type":"stopwatch","seq":1,"main_ms":5,"stopwatch":{"running":false,)"
                      R"("accumulated_seconds":-4.0,"total_playing_seconds":0.0,)"
                      R"("started_since_reset":false,"segment_seconds":0.0,"at_ms":5}})");
    // 1e300 is a valid double, so parsing alone does not stop it. The reader has to limit the
    // range of the seconds as well.
    QTest::newRow("stopwatch with a huge number")
        << QByteArray(R"({"type":"stopwatch","seq":1,"main_ms":5,"stopwatch":{"running":true,)"
                      R"("accumulated_seconds":1e300,"total_playing_seconds":0.0,)"
                      R"("started_since_reset":true,"segment_seconds":0.0,"at_ms":5}})");
    QTest::newRow("stopwatch missing a field")
        << QByteArray(R"({"type":"stopwatch","seq":1,"main_ms":5,"stopwatch":{"running":true}})");
    // 1e400 is above the largest double, about 1.8e308, so it has no finite value to read.
    QTest::newRow("number past a double")
        << (R"({"type":"stopwatch","seq":1,"main_ms":1e400,)" + sw + "}");
    QTest::newRow("rename of two rows")
        << QByteArray(R"({"type":"rename","seq":1,"main_ms":5,"row":0,"events":[{},{}]})");
    QTest::newRow("rename without row")
        << QByteArray(R"({"type":"rename","seq":1,"main_ms":5,"events":[{"event":"A"}]})");
    // A negative row is wrong for any table, so reading already refuses it. A row past the end can
    // only be judged against the backup's row count, which is left to check_link_message().
    QTest::newRow("delete of a negative row")
        << QByteArray(R"({"type":"delete","seq":1,"main_ms":5,"row":-1})");
    QTest::newRow("append of nothing")
        << QByteArray(R"({"type":"append","seq":1,"main_ms":5,"events":[]})");
    // 9223372036854775808 is 2^63, one more than the largest signed 64-bit number. The case after
    // the next line of data shows the lower end: 0 is refused too.
    QTest::newRow("marker number past 64 bits") << QByteArray(
        R"({"type":"clear","seq":1,"main_ms":5,"markers_added":[9223372036854775808]})");
    QTest::newRow("marker number 0")
        << QByteArray(R"({"type":"clear","seq":1,"main_ms":5,"markers_added":[0]})");
    QTest::newRow("marker numbers not an array")
        << QByteArray(R"({"type":"clear","seq":1,"main_ms":5,"markers_added":"1,2"})");
    // Puts a NUL between the "t" and the "y" of "type". The copy is needed because insert()
    // changes the array in place and `beat` is const.
    QTest::newRow("a heartbeat with a NUL") << QByteArray(beat).insert(3, '\0');
}

void TestLinkProtocol::garbage_is_refused()
{
    QFETCH(QByteArray, bytes);
    const LinkReadResult read = read_link_message(bytes);
    QVERIFY(!read.message);
    // A refusal must come with a reason, because callers such as read_ok() have nothing else to
    // report.
    QVERIFY(!read.error.isEmpty());
}

void TestLinkProtocol::backup_checks_sequence_and_rows_data()
{
    QTest::addColumn<bool>("has_show");
    QTest::addColumn<qint64>("cursor_seq");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<LinkVerdict>("verdict");

    // A QByteArray has no arg(), so the cases fill in %1 with replace(), each on a copy because
    // replace() works in place.
    const QByteArray rename = R"({"type":"rename","seq":6,"main_ms":5,"row":%1,)"
                              R"("events":[{"event":"A"}]})";
    // A whole show needs no earlier state: it applies to a backup that has none and whatever its
    // number, here 60 against a cursor at 0. That makes it the way out of every resync.
    QTest::newRow("show: always") << false << qint64(0)
                                  << QByteArray(R"({"type":"show","seq":60,"main_ms":5,)"
                                                R"("stopwatch":{"running":false,)"
                                                R"("accumulated_seconds":0.0,)"
                                                R"("total_playing_seconds":0.0,)"
                                                R"("started_since_reset":false,)"
                                                R"("segment_seconds":0.0,"at_ms":5},)"
                                                R"("events":[]})")
                                  << LinkVerdict::apply;
    // A heartbeat repeats the number of the last change instead of using up a new one. With the
    // cursor at 5, a beat with 5 means nothing is missing, and a beat with 6 means change 6 never
    // arrived.
    QTest::newRow("heartbeat in step")
        << true << qint64(5) << QByteArray(R"({"type":"beat","seq":5,"main_ms":5})")
        << LinkVerdict::idle;
    QTest::newRow("heartbeat ahead: a change was missed")
        << true << qint64(5) << QByteArray(R"({"type":"beat","seq":6,"main_ms":5})")
        << LinkVerdict::resync;
    // Both numbers are 0, so comparing them would find the backup in step. It has no show yet,
    // though, and must ask for one.
    QTest::newRow("heartbeat before the show")
        << false << qint64(0) << QByteArray(R"({"type":"beat","seq":0,"main_ms":5})")
        << LinkVerdict::resync;
    QTest::newRow("the next change")
        << true << qint64(5) << QByteArray(R"({"type":"clear","seq":6,"main_ms":5})")
        << LinkVerdict::apply;
    QTest::newRow("a change skipped")
        << true << qint64(5) << QByteArray(R"({"type":"clear","seq":7,"main_ms":5})")
        << LinkVerdict::resync;
    // A repeated change is not quietly dropped: any number other than the next one calls for a
    // resync.
    QTest::newRow("a change again")
        << true << qint64(5) << QByteArray(R"({"type":"clear","seq":5,"main_ms":5})")
        << LinkVerdict::resync;
    // The cursor in the test has 3 rows, so 0 to 2 exist. Row 2 is the last that can be renamed
    // and row 3 the first that cannot.
    QTest::newRow("rename of a row there")
        << true << qint64(5) << QByteArray(rename).replace("%1", "2") << LinkVerdict::apply;
    QTest::newRow("rename of a row not there")
        << true << qint64(5) << QByteArray(rename).replace("%1", "3") << LinkVerdict::resync;
    QTest::newRow("delete of a row not there")
        << true << qint64(5) << QByteArray(R"({"type":"delete","seq":6,"main_ms":5,"row":9})")
        << LinkVerdict::resync;
    // The cursor holds the largest signed 64-bit number. Adding 1 to find the next one would
    // overflow, which is undefined for signed numbers and in practice often wraps round, so no
    // change may count as the next here.
    QTest::newRow("sequence at its end")
        << true << std::numeric_limits<qint64>::max()
        << QByteArray(R"({"type":"clear","seq":0,"main_ms":5})") << LinkVerdict::resync;
}

void TestLinkProtocol::backup_checks_sequence_and_rows()
{
    QFETCH(bool, has_show);
    QFETCH(qint64, cursor_seq);
    QFETCH(QByteArray, message);
    QFETCH(LinkVerdict, verdict);
    const LinkReadResult read = read_link_message(message);
    QVERIFY2(read.message, qPrintable(read.error));
    const LinkCursor cursor{has_show, cursor_seq, 3};
    const LinkCheck check = check_link_message(cursor, *read.message);
    QCOMPARE(check.verdict, verdict);
    // A problem text is expected exactly when the verdict is a resync; `apply` and `idle` leave it
    // empty.
    QCOMPARE(check.problem.isEmpty(), verdict != LinkVerdict::resync);
}

void TestLinkProtocol::resync_request()
{
    QVERIFY(is_resync_request(link_resync_request()));
    // Spaces and unknown members do not matter, only the type does.
    QVERIFY(is_resync_request(R"( { "type" : "resync", "extra": [1] } )"));
    QVERIFY(!is_resync_request(R"({"type":"show"})"));
    QVERIFY(!is_resync_request("resync"));
    QVERIFY(!is_resync_request(QByteArray(5000, '[')));
    QVERIFY(!is_resync_request(QByteArray()));
}

void TestLinkProtocol::clock_offset_takes_the_smallest_delay()
{
    ClockOffset offset;
    QVERIFY(!offset.offset_ms());
    // The main's clock is 2000 ms ahead; the messages take 3, 1 and 7 ms.
    offset.sample(12000 - 3, 10000);
    // Each sample is the main's time of sending and the local time of arrival, so their difference
    // is the true offset less the delay: here 1997, 1999 and 1993.
    offset.sample(12200 - 1, 10200);
    offset.sample(12400 - 7, 10400);
    // Delay can only lower the difference, so the largest one, 1999, is closest to the true 2000.
    // It falls short by the 1 ms that the fastest message took.
    QCOMPARE(*offset.offset_ms(), 1999);
    // Past the window the old samples go: the main's clock was set back by
    // 6 s meanwhile.
    offset.sample(12400 + ClockOffset::WINDOW_MS - 5000 - 4, 10400 + ClockOffset::WINDOW_MS + 1000);
    // The new difference is -4004: a clock now 4000 ms behind, less a delay of 4 ms. If the old
    // samples were still kept, 1999 would win as the largest and hide the step.
    QCOMPARE(*offset.offset_ms(), -4004);
    // Nonsense clocks are no sample.
    offset.sample(std::numeric_limits<std::int64_t>::max(), 21500);
    // Had this sample been taken, its huge difference would have won over all the others until the
    // window had passed.
    QCOMPARE(*offset.offset_ms(), -4004);
}

void TestLinkProtocol::stopwatch_runs_on_from_the_anchors_data()
{
    QTest::addColumn<bool>("running");
    QTest::addColumn<qint64>("offset_ms");
    QTest::addColumn<qint64>("local_ms");
    QTest::addColumn<double>("elapsed"); // what the backup shows at `local_ms`

    // The main read 100 s stored and 10 s in the segment at 1,000,000 ms.
    QTest::newRow("running, same clocks, 2 s later")
        << true << qint64(0) << qint64(1002000) << 112.0;
    // The offset is the main's clock minus this one. Local 1,001,500 is 1,002,000 on the main, 2 s
    // after the reading, so 100 + 10 + 2 = 112. In the next case 1,005,000 - 3,000 gives the same
    // instant.
    QTest::newRow("running, main's clock 500 ms ahead")
        << true << qint64(500) << qint64(1001500) << 112.0;
    QTest::newRow("running, main's clock 3 s behind")
        << true << qint64(-3000) << qint64(1005000) << 112.0;
    // The local time lies 1 s before the reading. The time since then is cut to 0 instead of going
    // negative, so the display stays at 110 and does not run backwards.
    QTest::newRow("running, read before the main's instant")
        << true << qint64(0) << qint64(999000) << 110.0;
    QTest::newRow("stopped") << false << qint64(0) << qint64(1009000) << 100.0;
}

void TestLinkProtocol::stopwatch_runs_on_from_the_anchors()
{
    QFETCH(bool, running);
    QFETCH(qint64, offset_ms);
    QFETCH(qint64, local_ms);
    QFETCH(double, elapsed);
    LinkStopwatch link;
    link.anchors = StopwatchAnchors{running, 100.0, 250.0, true, running ? 10.0 : 0.0};
    link.at_ms = 1000000;
    // The monotonic clock's zero means nothing, so any value would do. For a segment of 12 s the
    // start has to come out as 5000 - 12 = 4988.
    const double monotonic_now = 5000.0;
    const StopwatchValues local = local_stopwatch(link, offset_ms, local_ms, monotonic_now);
    QCOMPARE(local.running, running);
    QCOMPARE(local.started_since_reset, true);
    QCOMPARE(local.accumulated_seconds, 100.0);
    QCOMPARE(local.total_playing_seconds, 250.0);
    // A start time exists only while the stopwatch runs. A stopped one shows the stored seconds
    // alone, however much later it is read.
    QCOMPARE(local.start_monotonic.has_value(), running);
    const double shown = local.accumulated_seconds +
                         (local.start_monotonic ? monotonic_now - *local.start_monotonic : 0.0);
    QVERIFY2(std::abs(shown - elapsed) < 1e-9, qPrintable(QString::number(shown)));
}

namespace {

// A welcome as a main holding `key` would make it for `hello` and the
// backup's answer `auth`.
QByteArray welcome_for(const QByteArray &key, const QByteArray &hello, const QByteArray &auth)
{
    // Both messages have to be readable, since the proof covers the challenge of each side.
    // LinkSide::main goes into it too, so that it differs from the proof the backup sends.
    const auto main_challenge = read_hello(hello);
    const auto request = read_backup_message(auth);
    if (!main_challenge || !request)
        return {};
    return QByteArray::fromStdString(
        link_welcome_message(link_proof(key, LinkSide::main, *main_challenge, request->challenge)));
}

} // namespace

void TestLinkProtocol::pairing_proves_the_key_both_ways_data()
{
    QTest::addColumn<QByteArray>("main_key");
    QTest::addColumn<QByteArray>("backup_key");
    QTest::addColumn<bool>("paired");
    QTest::newRow("the same key") << QByteArray("k3y") << QByteArray("k3y") << true;
    QTest::newRow("another key") << QByteArray("k3y") << QByteArray("k3Y") << false;
    QTest::newRow("the backup has none") << QByteArray("k3y") << QByteArray() << false;
    // Two missing keys are equal but must not pair: an empty key counts as having no key, not as a
    // key that matches.
    QTest::newRow("neither has one") << QByteArray() << QByteArray() << false;
}

void TestLinkProtocol::pairing_proves_the_key_both_ways()
{
    QFETCH(QByteArray, main_key);
    QFETCH(QByteArray, backup_key);
    QFETCH(bool, paired);
    const QByteArray main_challenge = new_link_challenge();
    const QByteArray hello = QByteArray::fromStdString(link_hello_message(main_challenge));
    // The handshake remembers both challenges from answer() on, and welcomed() judges the main's
    // proof against them, so answer() has to come first.
    LinkHandshake backup(backup_key);
    const auto auth = backup.answer(hello);
    QVERIFY(auth);
    const auto request = read_backup_message(*auth);
    QVERIFY(request && request->kind == BackupKind::auth);
    // The key is not in what goes over the wire.
    if (!backup_key.isEmpty())
        QVERIFY(!auth->contains(backup_key));
    // The main checks the backup's proof as the server does.
    const bool main_accepts =
        !main_key.isEmpty() &&
        same_proof(request->proof,
                   link_proof(main_key, LinkSide::backup, main_challenge, request->challenge));
    // An empty main key is turned down before the proofs are compared, which keeps the case with
    // no key on either side from being accepted.
    QCOMPARE(main_accepts, paired);
    // And the backup the main's.
    QCOMPARE(backup.welcomed(welcome_for(main_key, hello, *auth)), paired && !backup_key.isEmpty());
    // A main that echoes the backup's own proof back (it cannot make one)
    // proves nothing; nor does a welcome for other challenges.
    QVERIFY(!backup.welcomed(QByteArray::fromStdString(link_welcome_message(request->proof))));
    LinkHandshake other(backup_key);
    const auto other_auth =
        other.answer(QByteArray::fromStdString(link_hello_message(new_link_challenge())));
    QVERIFY(other_auth);
    // Says something only for the paired case: a welcome made for another handshake's challenge
    // must be refused although the key is right. The last part allows for the two handshakes
    // having drawn the same challenge, when the welcome would rightly fit.
    QVERIFY(!backup.welcomed(welcome_for(main_key, hello, *other_auth)) || !paired ||
            request->challenge == read_backup_message(*other_auth)->challenge);
    // Each opening has challenges of its own.
    QVERIFY(new_link_challenge() != main_challenge);
    // The length that backup_messages_data() uses for a well-formed challenge.
    QCOMPARE(main_challenge.size(), 64);
}

void TestLinkProtocol::backup_messages_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind"); // -1: refused
    // Stands in for both the challenge and the proof: reading a message checks only their form,
    // and whether a proof is right is decided later with the key.
    const QByteArray challenge = QByteArray(64, 'a');
    QTest::newRow("resync") << link_resync_request() << int(BackupKind::resync);
    QTest::newRow("clock") << link_clock_request(123) << int(BackupKind::clock);
    QTest::newRow("auth") << link_auth_request(challenge, challenge) << int(BackupKind::auth);
    QTest::newRow("taken over") << link_taken_over_message(QStringLiteral("b"), 5)
                                << int(BackupKind::taken_over);
    QTest::newRow("auth, short challenge")
        << QByteArray(R"({"type":"auth","challenge":"abc","proof":"abc"})") << -1;
    // link_auth_request() writes what it is given, so it is the reader that has to refuse
    // capitals.
    QTest::newRow("auth, capitals") << link_auth_request(QByteArray(64, 'A'), challenge) << -1;
    QTest::newRow("clock without t") << QByteArray(R"({"type":"clock"})") << -1;
    QTest::newRow("clock, t a string") << QByteArray(R"({"type":"clock","t":"1"})") << -1;
    QTest::newRow("taken over, with the port to follow")
        << link_taken_over_message(QStringLiteral("b"), 5, 53080) << int(BackupKind::taken_over);
    // A port has 16 bits and ends at 65535. Cut down to that size, 70000 would become 4464, a
    // valid but wrong port.
    QTest::newRow("taken over, a port out of range")
        << QByteArray(R"({"type":"taken_over","by":"x","at_ms":5,"link_port":70000})") << -1;
    QTest::newRow("taken over without when")
        << QByteArray(R"({"type":"taken_over","by":"x"})") << -1;
    // "show" is a type that the main sends. Coming from a backup it is unknown.
    QTest::newRow("unknown type") << QByteArray(R"({"type":"show"})") << -1;
    QTest::newRow("no type") << QByteArray(R"({"t":1})") << -1;
    QTest::newRow("not JSON") << QByteArray("resync") << -1;
    QTest::newRow("an array") << QByteArray(R"(["resync"])") << -1;
    QTest::newRow("nested deep") << QByteArray(500, '[') << -1;
    QTest::newRow("over the limit")
        << QByteArray(R"({"type":"resync","pad":")" + QByteArray(2000, 'x') + R"("})") << -1;
}

void TestLinkProtocol::backup_messages()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    const auto message = read_backup_message(text);
    // `kind` is -1 for a refusal, and a message is expected for any other value.
    QCOMPARE(message.has_value(), kind >= 0);
    if (message)
        QCOMPARE(int(message->kind), kind);
}

void TestLinkProtocol::clocks_take_the_shortest_round_trip()
{
    LinkClocks clocks;
    QVERIFY(!clocks.measured());
    // An offset of 0 is also what is returned before any sample, so measured() is the way to tell
    // "not known yet" from "equal clocks".
    QCOMPARE(clocks.mono_offset_ms(), 0);
    // The main's monotonic clock is 50,000 ms ahead of this one's; its wall
    // clock reads 1,700,000,000,000 more than its monotonic one. Requests
    // sent at 1000, 1200, 1400 come back after 10, 2 and 30 ms (the main
    // answering halfway).
    const std::int64_t ahead = 50000, wall = 1700000000000;
    // For t = 1200 and a round trip of 2 the main's clock reads 51,201. Halfway between sending
    // and arrival is 1201 here, and the difference is the 50,000 looked for.
    const auto reply = [&](std::int64_t t, std::int64_t rtt) {
        return ClockReply{t, t + rtt / 2 + ahead, t + rtt / 2 + ahead + wall};
    };
    clocks.sample(reply(1000, 10), 1010);
    clocks.sample(reply(1200, 2), 1202);
    clocks.sample(reply(1400, 30), 1430);
    QCOMPARE(clocks.mono_offset_ms(), ahead);
    // The best round trip is the one the offset rests on, since a short trip leaves the least room
    // for error. The last one is kept apart and follows each sample, good or bad.
    QCOMPARE(clocks.best_round_trip_ms(), 2);
    QCOMPARE(clocks.last_round_trip_ms(), 30);
    // This machine's wall clock reads 1,700,000,000,000 + 20,000 more than
    // its monotonic one: the main's wall clock is 30 s ahead of it.
    QCOMPARE(clocks.wall_offset_ms(1430 + wall + 20000, 1430), ahead - 20000);
    // A heartbeat the main sent at its 1,400 + ahead arrives 300 ms later.
    QCOMPARE(clocks.behind_ms(1400 + ahead, 1700), 300);
    // This heartbeat was sent at 1800 on the local scale, 100 ms after now. The lag is cut to 0
    // and does not go negative.
    QCOMPARE(clocks.behind_ms(1800 + ahead, 1700), 0);
    // A reply to no request (from the future, or nonsense) is no sample.
    clocks.sample(reply(5000, 0), 1500);
    // Sent at 1500 and back at 1501, this reply would have the shortest round trip of all and
    // decide the offset. Its monotonic reading is what rules it out.
    clocks.sample(ClockReply{1500, std::numeric_limits<std::int64_t>::max(), 0}, 1501);
    QCOMPARE(clocks.mono_offset_ms(), ahead);
    QCOMPARE(clocks.last_round_trip_ms(), 30);
    // Past the window the old samples go.
    clocks.sample(reply(1200 + LinkClocks::WINDOW_MS, 40), 1240 + LinkClocks::WINDOW_MS);
    // The samples that came back at 1010 and 1202 have left the window, and with them the 2 ms
    // trip. The one from 1430 is still inside, and its 30 ms beat the new 40.
    QCOMPARE(clocks.best_round_trip_ms(), 30);
}

void TestLinkProtocol::a_wall_clock_step_moves_nothing_on_the_monotonic_base_data()
{
    QTest::addColumn<qint64>("main_step");
    QTest::addColumn<qint64>("backup_step");
    QTest::newRow("no step") << qint64(0) << qint64(0);
    QTest::newRow("main +30 s") << qint64(30000) << qint64(0);
    QTest::newRow("main -30 s") << qint64(-30000) << qint64(0);
    QTest::newRow("backup +30 s") << qint64(0) << qint64(30000);
    QTest::newRow("backup -2 h") << qint64(0) << qint64(-7200000);
    QTest::newRow("both, apart") << qint64(30000) << qint64(-30000);
}

void TestLinkProtocol::a_wall_clock_step_moves_nothing_on_the_monotonic_base()
{
    QFETCH(qint64, main_step);
    QFETCH(qint64, backup_step);
    // The main's monotonic clock is 7,000 ms ahead of this one's. It read
    // 10 s of the running segment (and 100 s stored) at its monotonic
    // 507,000 ms, whatever its wall clock said then.
    const std::int64_t ahead = 7000;
    LinkClocks clocks;
    const std::int64_t main_wall = 1700000000000 + main_step;
    // Sent at 500,000 and back at 500,002, with the main's reading taken at the middle, 500,001.
    // The monotonic offset is therefore exactly 7,000, whatever the wall clocks do.
    clocks.sample(ClockReply{500000, 500001 + ahead, 500001 + ahead + main_wall}, 500002);
    LinkStopwatch link;
    link.anchors = StopwatchAnchors{true, 100.0, 250.0, true, 10.0};
    link.at_ms = 507000 - 7000 + main_wall; // what its wall clock said
    link.at_mono_ms = 507000;
    // 2 s later here (monotonic 502 s): the segment has run 12 s.
    const double now = 502.0;
    // The reading at the main's 507,000 ms is 500 s on this clock. With 10 s already run, the
    // segment began at 490 s, and at 502 s it has run 12 s, in every row of the table.
    const StopwatchValues local = local_stopwatch_monotonic(link, clocks.mono_offset_ms(), now);
    QVERIFY(local.start_monotonic);
    QVERIFY2(std::abs(100.0 + (now - *local.start_monotonic) - 112.0) < 0.01,
             qPrintable(QString::number(now - *local.start_monotonic)));
    // The wall clocks' offset (for the times of day a backup writes) shows
    // both steps (without them, the two wall clocks are as far apart as
    // the monotonic ones).
    const std::int64_t backup_wall = 1700000000000 + backup_step;
    // For "both, apart" this is 7,000 + 30,000 + 30,000 = 67,000: the main's step widens the gap
    // and the backup's step back widens it again.
    QCOMPARE(clocks.wall_offset_ms(502000 + backup_wall, 502000), ahead + main_step - backup_step);
    // A reading from the future is cut to now.
    link.at_mono_ms = 900000;
    // The main's 900,000 ms is 893 s here, long after now at 502 s. Taken as it is, the segment
    // would start in the future and show negative time.
    QCOMPARE(*local_stopwatch_monotonic(link, clocks.mono_offset_ms(), now).start_monotonic, now);
}

void TestLinkProtocol::lag_is_said_past_the_threshold_data()
{
    QTest::addColumn<qint64>("lag");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << qint64(0) << QString();
    // 249 and 250 pin the threshold from both sides: a lag of exactly 250 ms is already reported.
    QTest::newRow("just under") << qint64(249) << QString();
    QTest::newRow("at it") << qint64(250) << QStringLiteral("link slow: 250 ms behind");
    // Long lags are given in seconds with one decimal, rounded: 4960 ms is 4.96 s and reads 5.0.
    QTest::newRow("seconds") << qint64(4960) << QStringLiteral("link slow: 5.0 s behind");
}

void TestLinkProtocol::lag_is_said_past_the_threshold()
{
    QFETCH(qint64, lag);
    QFETCH(QString, text);
    QCOMPARE(link_lag_problem(lag), text);
}

// The .moc file is included below because the class with Q_OBJECT is defined in this source file
// and not in a header; without it the class's meta-object code would be missing at link time.
CORVANE_TEST_MAIN_CORE(TestLinkProtocol)
#include "test_link_protocol.moc"
