// The web view's messages and its answers to requests, called directly.

#include "web/state_json.h"
#include "web/web_routes.h"

#include "support/test_env.h"
#include "support/web_client.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

using namespace corvane;
using corvane::test::page_source_file;

namespace {

// Calls the functions behind the web view directly, with no server or socket: a snapshot, a log or
// a message goes in, and the JSON or WebResponse that comes out is checked. JSON objects are read
// through parsed(), which warns about text that is not JSON and then gives an empty object, so the
// checks after it fail on missing fields. show_with_rows() is the running show that several tests
// build on. Times are passed in as arguments, so no result depends on the clock of the machine.
QJsonObject parsed(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        qWarning("not JSON: %s", json.constData());
    return document.object();
}

ShowSnapshot show_with_rows()
{
    ShowSnapshot snapshot;
    snapshot.running = true;
    // 3725.75 s is 1:02:05 and a fraction, so the tests can see that the number keeps its fraction
    // while the text drops it.
    snapshot.timer_seconds = 3725.75;
    snapshot.at_ms = 1765738800100;
    // 23 ms before the server_ms the tests pass, so the two fields cannot be mixed up unnoticed.
    snapshot.row_count = 42;
    // Two rows against a row_count of 42: the count is a figure of its own and not the length of
    // this list. The second name holds quotes, an accent and a character beyond 16 bits to try the
    // escaping and the UTF-8.
    snapshot.rows = {
        SnapshotRow{"Start", "19:30:00", "00:00:00", "MANUAL", "start"},
        SnapshotRow{"Marker \"3\" \u00e9\U0001F3AD", "20:32:05", "01:02:05", "OSC", "marker"}};
    snapshot.totals = ShowTotals{3725, 3725};
    return snapshot;
}

} // namespace

// Slots ending in _data fill the table for the slot of the same name, which Qt Test then runs once
// a row. The columns are fetched by name and type, so a change to one has to be made in both.
class TestWebState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void state_carries_the_snapshot();
    void state_carries_the_plan_and_the_clock();
    void state_carries_what_the_screens_show_data();
    void state_carries_what_the_screens_show();
    void state_of_odd_numbers_stays_json_data();
    void state_of_odd_numbers_stays_json();
    void log_frame_data();
    void log_frame();
    void heartbeat();
    void time_request_is_answered_data();
    void time_request_is_answered();
    void page_files_and_state_are_served_data();
    void page_files_and_state_are_served();
    void nothing_else_is_served_data();
    void nothing_else_is_served();
    void only_get_and_head_data();
    void only_get_and_head();
};

void TestWebState::state_carries_what_the_screens_show_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<qint64>("zero_after_ms"); // from server_ms
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("level");
    // 754 s is 12 min 34 s, well above the warning level of 300 s.
    QTest::newRow("interval") << "INTERVAL" << qint64(754000) << "INTERVAL 12:34"
                              << "normal";
    // Exactly 300 s left already counts as a warning, so the limit itself is included.
    QTest::newRow("interval, warning") << "INTERVAL" << qint64(300000) << "INTERVAL 05:00"
                                       << "warning";
    // 42.5 s past zero shows as +00:42: the sign turns to a plus and the half second is dropped.
    QTest::newRow("interval, overtime") << "INTERVAL" << qint64(-42500) << "INTERVAL +00:42"
                                        << "danger";
    // From an hour on the text gains an hours part: 3723 s is 1:02:03.
    QTest::newRow("curtain") << "CURTAIN" << qint64(3723000) << "CURTAIN 1:02:03"
                             << "normal";
}

void TestWebState::state_carries_what_the_screens_show()
{
    QFETCH(QString, label);
    QFETCH(qint64, zero_after_ms);
    QFETCH(QString, text);
    QFETCH(QString, level);
    const qint64 server_ms = 1765738800123;
    ShowSnapshot snapshot = show_with_rows();
    // The markup has to come through unchanged, as it is the text of the message.
    snapshot.screens.message = QStringLiteral("HOLD <b>\u00e9</b>");
    snapshot.screens.blackout = true;
    snapshot.screens.countdown_label = label;
    // The countdown is kept as the moment it reaches zero, not as the time left, so a page can go
    // on counting between messages.
    snapshot.screens.zero_ms = server_ms + zero_after_ms;
    // The curtain rows alone get a time to hide and a list of calls; the interval rows leave both
    // unset and check below what that gives.
    if (label == QLatin1String("CURTAIN")) {
        snapshot.screens.hide_after_ms = snapshot.screens.zero_ms + 3600000;
        // Calls are moments as well: "Five" is 300000 ms, five minutes, before zero, and "Places"
        // is at zero.
        snapshot.screens.calls = {{QStringLiteral("Five"), snapshot.screens.zero_ms - 300000},
                                  {QStringLiteral("Places"), snapshot.screens.zero_ms}};
    }
    // The arguments after the snapshot are the sequence number, the server's time and the UTC
    // offset in seconds.
    const QJsonObject screens =
        parsed(web_state_json(snapshot, 3, server_ms, 0)).value("screens").toObject();
    QCOMPARE(screens.value("message").toString(), QStringLiteral("HOLD <b>\u00e9</b>"));
    QCOMPARE(screens.value("blackout").toBool(), true);
    const QJsonObject countdown = screens.value("countdown").toObject();
    QCOMPARE(countdown.value("label").toString(), label);
    QCOMPARE(countdown.value("zero_ms").toInteger(), server_ms + zero_after_ms);
    QCOMPARE(countdown.value("text").toString(), text);
    QCOMPARE(countdown.value("level").toString(), level);
    // The test sets none of these three, so they are the values a snapshot has by default.
    QCOMPARE(countdown.value("warning_s").toDouble(), 300.0);
    QCOMPARE(countdown.value("danger_s").toDouble(), 60.0);
    QCOMPARE(countdown.value("call_shown_s").toDouble(), 60.0);
    const QJsonArray calls = countdown.value("calls").toArray();
    if (label == QLatin1String("CURTAIN")) {
        QCOMPARE(countdown.value("hide_after_ms").toInteger(), server_ms + zero_after_ms + 3600000);
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls.at(0).toObject().value("name").toString(), QStringLiteral("Five"));
        QCOMPARE(calls.at(0).toObject().value("at_ms").toInteger(),
                 server_ms + zero_after_ms - 300000);
    } else {
        // Without a time to hide the field is present and null, and the calls are an empty list.
        QVERIFY(countdown.value("hide_after_ms").isNull());
        QVERIFY(calls.isEmpty());
    }

    // Nothing to count, no message: null and empty, not missing.
    const QJsonObject quiet =
        parsed(web_state_json(show_with_rows(), 4, server_ms, 0)).value("screens").toObject();
    // isNull() does not hold for a missing field, so this tells null from absent.
    QVERIFY(quiet.value("countdown").isNull());
    QCOMPARE(quiet.value("message").toString(), QString());
    QCOMPARE(quiet.value("blackout").toBool(), false);
}

void TestWebState::state_carries_the_snapshot()
{
    // Each argument has a value of its own, so that two swapped fields would show.
    const QJsonObject state = parsed(web_state_json(show_with_rows(), 17, 1765738800123, 3600));
    QCOMPARE(state.value("type").toString(), QStringLiteral("state"));
    QCOMPARE(state.value("seq").toInteger(), 17);
    QCOMPARE(state.value("server_ms").toInteger(), 1765738800123);
    QCOMPARE(state.value("utc_offset_s").toInt(), 3600);
    QCOMPARE(state.value("running").toBool(), true);
    QCOMPARE(state.value("timer_seconds").toDouble(), 3725.75);
    QCOMPARE(state.value("at_ms").toInteger(), 1765738800100);
    // 3725.75 s is shown as 01:02:05, cut and not rounded up to 06.
    QCOMPARE(state.value("timer_text").toString(), QStringLiteral("01:02:05"));
    QCOMPARE(state.value("state_text").toString(), QStringLiteral("RUNNING"));
    // 42 is the count given in the snapshot, although two rows are sent.
    QCOMPARE(state.value("row_count").toInteger(), 42);
    const QJsonArray rows = state.value("rows").toArray();
    QCOMPARE(rows.size(), 2);
    const QJsonObject marker = rows.at(1).toObject();
    QCOMPARE(marker.value("event").toString(), QStringLiteral("Marker \"3\" \u00e9\U0001F3AD"));
    QCOMPARE(marker.value("clock_time").toString(), QStringLiteral("20:32:05"));
    QCOMPARE(marker.value("timer_time").toString(), QStringLiteral("01:02:05"));
    QCOMPARE(marker.value("source").toString(), QStringLiteral("OSC"));
    QCOMPARE(marker.value("kind").toString(), QStringLiteral("marker"));
    const QJsonObject totals = state.value("totals").toObject();
    QCOMPARE(totals.value("running_seconds").toInteger(), 3725);
    QCOMPARE(totals.value("playing_seconds").toInteger(), 3725);
    QCOMPARE(totals.value("running_text").toString(), QStringLiteral("01:02:05"));
    QCOMPARE(totals.value("playing_text").toString(), QStringLiteral("01:02:05"));

    // A default snapshot stands for a show that has not started: stopped, no rows and a timer at
    // zero.
    ShowSnapshot stopped;
    const QJsonObject idle = parsed(web_state_json(stopped, 1, 0, 0));
    QCOMPARE(idle.value("state_text").toString(), QStringLiteral("STOPPED"));
    QCOMPARE(idle.value("rows").toArray().size(), 0);
    QCOMPARE(idle.value("timer_text").toString(), QStringLiteral("00:00:00"));
}

void TestWebState::state_carries_the_plan_and_the_clock()
{
    // Neither: both absent, not null.
    const QJsonObject bare = parsed(web_state_json(show_with_rows(), 1, 0, 0));
    // A missing plan or clock is left out altogether, unlike the countdown, which is null when
    // there is none. A reader has to handle both ways.
    QVERIFY(!bare.contains("plan"));
    QVERIFY(!bare.contains("clock"));

    ShowSnapshot snapshot = show_with_rows();
    PlanSnapshot plan;
    // The values are name, kind, planned, actual, difference and whether it is the current
    // segment. Act 1 took 4030 s against 3900 planned, 130 over. The interval is still running at
    // 300 of 900 s, so it has no difference yet.
    plan.segments = {{"Act 1", "act", 3900, 4030, 130, false},
                     {"Interval", "interval", 900, 300, std::nullopt, true},
                     {"Act 2 \u00e9", "act", 3000, std::nullopt, std::nullopt, false},
                     {"Act 3", "act", std::nullopt, std::nullopt, std::nullopt, false}};
    plan.segment = QStringLiteral("Interval");
    // The figures agree with each other: 130 s is +2:10, and the projected end is 130000 ms after
    // the planned one.
    plan.over_s = 130;
    plan.over_text = QStringLiteral("+2:10");
    plan.projected_down_ms = 1765746840000;
    plan.projected_down_text = QStringLiteral("22:14");
    plan.planned_down_ms = 1765746710000;
    // A negative margin means the curfew is passed, here by 45 s. The text and the level are given
    // beside it, and the test expects them back as they are.
    plan.curfew_margin_s = -45;
    plan.curfew_text = QStringLiteral("0:45 PAST CURFEW");
    plan.curfew_level = QStringLiteral("red");
    snapshot.plan = plan;
    // The offset is in milliseconds and negative for a slow clock: -2500 is 2.5 s slow.
    snapshot.clock = ClockSnapshot{"off", -2500, "CLOCK 2.5 s SLOW", "against 10.0.0.1", "amber"};
    const QJsonObject state = parsed(web_state_json(snapshot, 2, 0, 0));

    const QJsonObject shown = state.value("plan").toObject();
    QCOMPARE(shown.value("segment").toString(), QStringLiteral("Interval"));
    QCOMPARE(shown.value("over_s").toInteger(), 130);
    QCOMPARE(shown.value("over_text").toString(), QStringLiteral("+2:10"));
    QCOMPARE(shown.value("projected_down_ms").toInteger(), 1765746840000);
    QCOMPARE(shown.value("projected_down_text").toString(), QStringLiteral("22:14"));
    QCOMPARE(shown.value("planned_down_ms").toInteger(), 1765746710000);
    QCOMPARE(shown.value("curfew_margin_s").toInteger(), -45);
    QCOMPARE(shown.value("curfew_text").toString(), QStringLiteral("0:45 PAST CURFEW"));
    QCOMPARE(shown.value("curfew_level").toString(), QStringLiteral("red"));
    const QJsonArray segments = shown.value("segments").toArray();
    QCOMPARE(segments.size(), 4);
    const QJsonObject act = segments.at(0).toObject();
    QCOMPARE(act.value("name").toString(), QStringLiteral("Act 1"));
    QCOMPARE(act.value("kind").toString(), QStringLiteral("act"));
    QCOMPARE(act.value("planned_s").toInteger(), 3900);
    QCOMPARE(act.value("actual_s").toInteger(), 4030);
    QCOMPARE(act.value("difference_s").toInteger(), 130);
    QCOMPARE(act.value("current").toBool(), false);
    const QJsonObject interval = segments.at(1).toObject();
    QCOMPARE(interval.value("current").toBool(), true);
    // Null and not 0, which would say that the interval had ended on time.
    QVERIFY(interval.value("difference_s").isNull());
    QCOMPARE(segments.at(2).toObject().value("name").toString(), QStringLiteral("Act 2 \u00e9"));
    QVERIFY(segments.at(2).toObject().value("actual_s").isNull());
    // A segment the plan does not have: planned null.
    QVERIFY(segments.at(3).toObject().value("planned_s").isNull());

    const QJsonObject clock = state.value("clock").toObject();
    QCOMPARE(clock.value("status").toString(), QStringLiteral("off"));
    QCOMPARE(clock.value("offset_ms").toInteger(), -2500);
    QCOMPARE(clock.value("badge").toString(), QStringLiteral("CLOCK 2.5 s SLOW"));
    QCOMPARE(clock.value("source").toString(), QStringLiteral("against 10.0.0.1"));
    QCOMPARE(clock.value("level").toString(), QStringLiteral("amber"));

    // No curfew, no offset: null.
    snapshot.plan->curfew_margin_s.reset();
    // A default clock is still a clock: the object is there with a null offset and a badge of its
    // own, where no clock at all would leave it out.
    snapshot.clock = ClockSnapshot{};
    const QJsonObject plain = parsed(web_state_json(snapshot, 3, 0, 0));
    QVERIFY(plain.value("plan").toObject().value("curfew_margin_s").isNull());
    QVERIFY(plain.value("clock").toObject().value("offset_ms").isNull());
    QCOMPARE(plain.value("clock").toObject().value("badge").toString(),
             QStringLiteral("CLOCK UNCHECKED"));
}

void TestWebState::state_of_odd_numbers_stays_json_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("event");
    // JSON has no way to write NaN or infinity, so the number has to be replaced before it is
    // written.
    QTest::newRow("NaN") << std::nan("") << "x";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << "x";
    QTest::newRow("negative") << -5.0 << "x";
    // Half of a surrogate pair is not a character and has no valid UTF-8 form, yet the message has
    // to stay readable.
    QTest::newRow("lone surrogate in a name") << 1.0 << QString(QChar(0xd800));
    QTest::newRow("control characters") << 1.0 << QStringLiteral("a\nb\t\u0001");
}

// Feeds one odd value at a time through web_state_json() and requires JSON that still parses, with
// a usable timer and its row in place.
void TestWebState::state_of_odd_numbers_stays_json()
{
    QFETCH(double, seconds);
    QFETCH(QString, event);
    ShowSnapshot snapshot;
    snapshot.timer_seconds = seconds;
    snapshot.rows = {SnapshotRow{event, {}, {}, {}, {}}};
    const QByteArray json = web_state_json(snapshot, 1, 0, 0);
    const QJsonObject state = parsed(json);
    // parsed() gives an empty object for text it cannot read, so this is the check that the JSON
    // is valid.
    QVERIFY2(!state.isEmpty(), json.constData());
    // A number the page can count on from, as the window shows it.
    QVERIFY(state.value("timer_seconds").isDouble());
    // A finite number above zero is kept as it is; NaN, infinity and -5 all become 0.
    QCOMPARE(state.value("timer_seconds").toDouble(),
             std::isfinite(seconds) && seconds > 0 ? seconds : 0.0);
    // The row is kept even when its name holds characters that had to be changed or escaped.
    QCOMPARE(state.value("rows").toArray().size(), 1);
}

// The first five columns are the input and first_sent is the index of the oldest row expected in
// the frame. The rows sent run from there to the end of the log.
void TestWebState::log_frame_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("text_size");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("byte_limit");
    QTest::addColumn<int>("first_sent");
    // About a thousand million bytes, so that the size does not matter in the rows that test
    // something else.
    const int plenty = 1 << 30;
    QTest::newRow("the whole log") << 5 << 0 << 0 << 100 << plenty << 0;
    QTest::newRow("the rows added") << 5 << 0 << 3 << 100 << plenty << 3;
    QTest::newRow("nothing added") << 5 << 0 << 5 << 100 << plenty << 5;
    // A start beyond the log is pulled back to its length, 5, and no rows are sent.
    QTest::newRow("from past the end") << 5 << 0 << 9 << 100 << plenty << 5;
    // With room for 2 of the 5 rows the older ones are left out, so the frame starts at 5 - 2 = 3.
    QTest::newRow("the newest rows only") << 5 << 0 << 0 << 2 << plenty << 3;
    // Each text is over 1000 bytes, so two rows fit into 2500 and a third does not: rows 3 and 4
    // go out.
    QTest::newRow("texts too long for all") << 5 << 1000 << 0 << 100 << 2500 << 3;
    // No row fits into 10 bytes, but the newest is sent all the same, so a long name cannot leave
    // the frame empty.
    QTest::newRow("the newest row even when too long") << 5 << 1000 << 0 << 100 << 10 << 4;
    QTest::newRow("an empty log") << 0 << 0 << 0 << 100 << plenty << 0;
}

void TestWebState::log_frame()
{
    QFETCH(int, rows);
    QFETCH(int, text_size);
    QFETCH(int, from);
    QFETCH(int, limit);
    QFETCH(int, byte_limit);
    QFETCH(int, first_sent);
    std::vector<SnapshotRow> log;
    // Each name carries its index, so the loop at the end can tell which rows arrived and in what
    // order.
    for (int i = 0; i < rows; ++i)
        log.push_back(SnapshotRow{QStringLiteral("Cue %1").arg(i) + QString(text_size, u'x'),
                                  "19:30:00", "00:01:01", "OSC", "marker"});
    // The third argument asks the page to replace its list; here it is true when the frame is
    // asked for from the start.
    const QJsonObject frame =
        parsed(web_log_json(log, static_cast<std::size_t>(from), from == 0,
                            static_cast<std::size_t>(limit), static_cast<std::size_t>(byte_limit)));
    QCOMPARE(frame.value("type").toString(), QStringLiteral("log"));
    QCOMPARE(frame.value("replace").toBool(), from == 0);
    // The count is the length of the whole log, not of the rows sent, so a page can tell that
    // older ones were left out.
    QCOMPARE(frame.value("count").toInt(), rows);
    // This is the first row actually sent, which may be later than the one asked for when a limit
    // cut the frame.
    QCOMPARE(frame.value("from").toInt(), first_sent);
    const QJsonArray sent = frame.value("rows").toArray();
    QCOMPARE(sent.size(), rows - first_sent);
    for (int i = 0; i < sent.size(); ++i)
        QCOMPARE(sent[i].toObject().value("event").toString(),
                 QStringLiteral("Cue %1").arg(first_sent + i) + QString(text_size, u'x'));
}

void TestWebState::heartbeat()
{
    const QJsonObject beat = parsed(web_heartbeat_json(1765738800123));
    QCOMPARE(beat.value("type").toString(), QStringLiteral("heartbeat"));
    QCOMPARE(beat.value("server_ms").toInteger(), 1765738800123);
    // The type and the time are all there is; a new field has to be added here as well.
    QCOMPARE(beat.size(), 2);
}

// A reply is expected for an object of type "time" with a number as client_ms. The other rows
// expect silence, not an error message.
void TestWebState::time_request_is_answered_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("reply"); // empty: none

    QTest::newRow("integer") << QByteArray(R"({"type":"time","client_ms":1765738800000})")
                             << QByteArray(
                                    R"({"type":"time","client_ms":1765738800000,"server_ms":5})");
    // The client's number comes back with its fraction, so the page can match the answer to its
    // request.
    QTest::newRow("fraction") << QByteArray(R"({"type":"time","client_ms":12.5})")
                              << QByteArray(R"({"type":"time","client_ms":12.5,"server_ms":5})");
    // Members that are not known are ignored and not sent back, and the reply has its own fixed
    // order.
    QTest::newRow("extra members") << QByteArray(R"({"client_ms":1,"x":[1],"type":"time"})")
                                   << QByteArray(R"({"type":"time","client_ms":1,"server_ms":5})");
    // A number written as text is not converted.
    QTest::newRow("text client_ms")
        << QByteArray(R"({"type":"time","client_ms":"1"})") << QByteArray();
    QTest::newRow("no client_ms") << QByteArray(R"({"type":"time"})") << QByteArray();
    QTest::newRow("another type") << QByteArray(R"({"type":"start","client_ms":1})")
                                  << QByteArray();
    QTest::newRow("an array") << QByteArray("[1,2]") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("{\"type\":") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // 2000 open brackets that are never closed: the parser has to give up without harm to the
    // program.
    QTest::newRow("deep nesting") << QByteArray(2000, '[') << QByteArray();
    // The byte 0xff does not occur in UTF-8, so the message is refused as a whole.
    QTest::newRow("invalid UTF-8")
        << QByteArray("{\"type\":\"time\xff\",\"client_ms\":1}") << QByteArray();
}

void TestWebState::time_request_is_answered()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, reply);
    // The 5 is the server's time, which the expected replies carry as server_ms.
    const auto answer = web_time_reply(message, 5);
    if (reply.isEmpty()) {
        QVERIFY(!answer);
        return;
    }
    QVERIFY(answer);
    // Compared byte by byte, so the order of the members and the way numbers are written count
    // too.
    QCOMPARE(*answer, reply);
}

// A page answers to its short path and, where listed, to its file name, both with the same file.
// An empty `file` marks the one path that is answered from the state.
void TestWebState::page_files_and_state_are_served_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("file"); // empty: the state
    QTest::addColumn<QByteArray>("type");
    const QByteArray html = "text/html; charset=utf-8";
    QTest::newRow("root") << "/"
                          << "index.html" << html;
    QTest::newRow("index by name") << "/index.html"
                                   << "index.html" << html;
    QTest::newRow("timer") << "/timer"
                           << "timer.html" << html;
    QTest::newRow("timer by name") << "/timer.html"
                                   << "timer.html" << html;
    QTest::newRow("whole log") << "/log"
                               << "log.html" << html;
    QTest::newRow("plan") << "/plan"
                          << "plan.html" << html;
    QTest::newRow("style") << "/view.css"
                           << "view.css" << QByteArray("text/css; charset=utf-8");
    QTest::newRow("script") << "/view.js"
                            << "view.js" << QByteArray("text/javascript; charset=utf-8");
    QTest::newRow("state") << "/state"
                           << "" << QByteArray("application/json");
}

void TestWebState::page_files_and_state_are_served()
{
    QFETCH(QString, path);
    QFETCH(QString, file);
    QFETCH(QByteArray, type);
    const WebFiles files;
    // The last argument is the state's JSON, handed in by the caller; it is the body for /state
    // and has no effect on the pages.
    const WebResponse response = web_response(files, WebMethod::Get, path, "{\"type\":\"state\"}");
    QCOMPARE(response.status, 200);
    QVERIFY(response.headers.contains(qMakePair(QByteArray("Content-Type"), type)));
    // "no-cache" lets a browser keep a copy but makes it ask before using it, so a changed page is
    // noticed.
    QVERIFY(
        response.headers.contains(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache"))));
    QCOMPARE(response.body,
             file.isEmpty() ? QByteArray("{\"type\":\"state\"}") : page_source_file(file));
    // Two empty bodies would pass the comparison above, so a file that could not be read on either
    // side is caught here.
    QVERIFY(!response.body.isEmpty());
}

// The paths go to web_response() as written, with no client that would tidy the dots or slashes
// first. A path has to match a known one exactly: case, a trailing slash and encoded characters
// all count.
void TestWebState::nothing_else_is_served_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("unknown") << "/nope";
    QTest::newRow("empty") << "";
    QTest::newRow("up and back") << "/../index.html";
    QTest::newRow("encoded dots") << "/%2e%2e/%2e%2e/etc/passwd";
    QTest::newRow("absolute") << "/etc/passwd";
    QTest::newRow("double slash") << "//etc/passwd";
    QTest::newRow("source path") << "/web/page/index.html";
    QTest::newRow("resource path") << ":/web/index.html";
    QTest::newRow("resource folder") << "/web/index.html";
    QTest::newRow("trailing slash") << "/timer/";
    QTest::newRow("case") << "/VIEW.CSS";
    QTest::newRow("backslash") << "/..\\index.html";
    // The NUL is added as a character of its own, so the path is one longer than the served one
    // and must not match it.
    QTest::newRow("NUL") << QStringLiteral("/view.css") + QChar(0);
    // This function does not answer the live path, so a plain request for it is not found here.
    QTest::newRow("the live path") << "/live";
}

void TestWebState::nothing_else_is_served()
{
    QFETCH(QString, path);
    const WebFiles files;
    // An unknown path gives 404 for the other methods too and not 405, so the path is judged
    // before the method.
    for (const WebMethod method : {WebMethod::Get, WebMethod::Head, WebMethod::Other}) {
        const WebResponse response = web_response(files, method, path, "{}");
        QCOMPARE(response.status, 404);
        QCOMPARE(response.body, QByteArray("Not found\n"));
        // The body is its length alone to HEAD.
        QCOMPARE(response.head_only, method == WebMethod::Head);
    }
}

void TestWebState::only_get_and_head_data()
{
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("head_only");
    // The method travels through the table as an int and is cast back in the test.
    QTest::newRow("GET") << int(WebMethod::Get) << 200 << false;
    QTest::newRow("HEAD") << int(WebMethod::Head) << 200 << true;
    QTest::newRow("POST and the rest") << int(WebMethod::Other) << 405 << false;
}

void TestWebState::only_get_and_head()
{
    QFETCH(int, method);
    QFETCH(int, status);
    QFETCH(bool, head_only);
    const WebFiles files;
    // One page and the state, because their bodies come from different places and the method rule
    // has to hold for both.
    for (const QString &path : {QStringLiteral("/"), QStringLiteral("/state")}) {
        const WebResponse response =
            web_response(files, static_cast<WebMethod>(method), path, "{}");
        QCOMPARE(response.status, status);
        QCOMPARE(response.head_only, head_only);
        // A 405 has to name the methods that are allowed; the rows with status 200 skip this
        // check.
        if (status == 405)
            QVERIFY(
                response.headers.contains(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD"))));
    }
}

CORVANE_TEST_MAIN_CORE(TestWebState)
#include "test_web_state.moc"
