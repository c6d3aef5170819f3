// The feedback's one-value addresses, its heartbeat and the groups a target
// chooses from, as plain messages: which addresses each change gives, their
// types on the wire, and which of them a target of some groups takes.

#include "base/host_port.h"
#include "osc/feedback_messages.h"

#include "support/feedback_lines.h"
#include "support/osc_peer.h"
#include "support/osc_wire.h"
#include "support/test_env.h"

#include <limits>

using namespace corvane;
using namespace corvane::test;

// Builds snapshots of a show's values, turns them into messages with the functions under test and
// compares the result, mostly as text lines, with the expected ones. The running show serves as
// the common baseline: a case copies it, alters a few fields and expects lines for those alone.
// Data functions fill a table and the test function of the same name runs once for each row, so
// the cases share no changing state. Later tests check the group of an address and which messages
// a choice of groups lets through. The two declarations here let messages and values be stored as
// table columns.
Q_DECLARE_METATYPE(corvane::FeedbackMessages)
Q_DECLARE_METATYPE(corvane::FeedbackValues)

namespace {

// The baseline the change tests start from. The plan and the clock check stay unset, so a full
// listing of this show has the sixteen plain values and nothing after them. A new field set here
// also alters the expected lines of the "running show" row.
FeedbackValues running_show()
{
    FeedbackValues values;
    values.timer = QStringLiteral("01:02:03");
    // The same time as the text above: 1 * 3600 + 2 * 60 + 3 = 3723. The two are separate fields,
    // so a test that moves one has to move the other by hand.
    values.timer_seconds = 3723;
    values.clock = QStringLiteral("20:15:00");
    values.running = true;
    // The three escaped bytes are one en dash in UTF-8. They go through fromUtf8 because a
    // QStringLiteral would take each escape as a character of its own.
    values.last_event = QString::fromUtf8("Act 2 \xe2\x80\x93 Scene 1");
    values.marker_number = 7;
    values.marker_name = QString::fromUtf8("Act 2 \xe2\x80\x93 Scene 1");
    values.total_running = QStringLiteral("01:10:00");
    values.total_playing = QStringLiteral("01:02:03");
    values.countdown = QStringLiteral("CURTAIN 04:10");
    values.countdown_level = QStringLiteral("warning");
    values.call = QStringLiteral("PLACES IN 04:10");
    values.message = QStringLiteral("HOLD");
    // The armed value is not set here, yet the running show is expected to send 1 for it, so these
    // tests also rely on its default being on.
    values.blackout = true;
    return values;
}

// Each line is the address, the OSC type tag and the argument, parted by spaces. An empty text
// therefore leaves a space at the end of its line, and that space is part of the comparison. The
// order matters too, as the lists are compared item by item.
const QStringList empty_show_values{"/corvane/value/timer s 00:00:00",
                                    "/corvane/value/timer_seconds i 0",
                                    "/corvane/value/clock s 19:00:00",
                                    "/corvane/value/running i 0",
                                    "/corvane/value/state s STOPPED",
                                    "/corvane/value/last_event s ",
                                    "/corvane/value/marker_number i 0",
                                    "/corvane/value/marker_name s ",
                                    "/corvane/value/total_running s 00:00:00",
                                    "/corvane/value/total_playing s 00:00:00",
                                    "/corvane/value/countdown s ",
                                    "/corvane/value/countdown_level s ",
                                    "/corvane/value/call s ",
                                    "/corvane/value/message s ",
                                    "/corvane/value/blackout i 0",
                                    "/corvane/value/armed i 1"};

} // namespace

// Qt Test calls each private slot as a test, except those ending in _data, which it calls first to
// fill the table for the slot they are named after. Renaming one of a pair without the other cuts
// the test off from its rows.
class TestFeedbackValues : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows hold finished messages rather than values, so that full listings and lists of
    // changes can go through the same check.
    void values_of_a_show_data()
    {
        // Columns have to be declared before the first row, and each row must stream its cells in
        // this order and with exactly these types.
        QTest::addColumn<FeedbackMessages>("messages");
        QTest::addColumn<QStringList>("lines");

        // Only the clock is filled in. The other fifteen lines come from the defaults, which shows
        // that an empty value is still sent, as 0, 00:00:00 or an empty text, and not left out.
        FeedbackValues empty;
        empty.clock = QStringLiteral("19:00:00");
        QTest::newRow("empty show: every address, each with its one argument")
            << value_messages(empty) << empty_show_values;
        QTest::newRow("running show")
            << value_messages(running_show())
            << QStringList{
                   "/corvane/value/timer s 01:02:03",
                   "/corvane/value/timer_seconds i 3723",
                   "/corvane/value/clock s 20:15:00",
                   "/corvane/value/running i 1",
                   "/corvane/value/state s RUNNING",
                   QString::fromUtf8("/corvane/value/last_event s Act 2 \xe2\x80\x93 Scene 1"),
                   "/corvane/value/marker_number i 7",
                   QString::fromUtf8("/corvane/value/marker_name s Act 2 \xe2\x80\x93 Scene 1"),
                   "/corvane/value/total_running s 01:10:00",
                   "/corvane/value/total_playing s 01:02:03",
                   "/corvane/value/countdown s CURTAIN 04:10",
                   "/corvane/value/countdown_level s warning",
                   "/corvane/value/call s PLACES IN 04:10",
                   "/corvane/value/message s HOLD",
                   "/corvane/value/blackout i 1",
                   "/corvane/value/armed i 1"};

        // 1 << 31 is 2147483648, one more than a signed 32-bit number can hold, so it is the
        // smallest positive value that must go as h. The shift is done on a 64-bit one because a
        // plain int has no room for the result. Comparing with the running show keeps the listing
        // to the two altered numbers.
        FeedbackValues far = running_show();
        far.timer_seconds = std::int64_t{1} << 31;
        far.marker_number = std::numeric_limits<std::int64_t>::max();
        QTest::newRow("numbers past 32 bits go as h")
            << changed_value_messages(running_show(), far)
            << QStringList{"/corvane/value/timer_seconds h 2147483648",
                           "/corvane/value/marker_number h 9223372036854775807"};
        // The other side of the same boundary: despite the variable's name, both numbers are the
        // 32-bit maximum, 2147483647, which must still go as i.
        FeedbackValues lowest = running_show();
        lowest.marker_number = std::numeric_limits<std::int32_t>::max();
        lowest.timer_seconds = std::numeric_limits<std::int32_t>::max();
        QTest::newRow("the largest i") << changed_value_messages(running_show(), lowest)
                                       << QStringList{"/corvane/value/timer_seconds i 2147483647",
                                                      "/corvane/value/marker_number i 2147483647"};
    }
    void values_of_a_show()
    {
        // QFETCH looks a column up by the variable's name and type, so both must match the
        // addColumn calls above.
        QFETCH(FeedbackMessages, messages);
        QFETCH(QStringList, lines);
        QCOMPARE(lines_of(messages), lines);
    }

    // Only what changed, in the table's order: a tick, the clock's second,
    // a stop, a marker row, a clear.
    void only_changed_values_data()
    {
        // Here the rows carry the two snapshots and the test function does the comparing, so each
        // row shows just what was altered.
        QTest::addColumn<FeedbackValues>("before");
        QTest::addColumn<FeedbackValues>("after");
        QTest::addColumn<QStringList>("lines");

        const FeedbackValues show = running_show();
        QTest::newRow("nothing changed") << show << show << QStringList{};

        // The total played stays at 01:02:03 although the timer moves on: each field is compared
        // by itself, and none is worked out from another here.
        FeedbackValues tick = show;
        tick.timer = QStringLiteral("01:02:04");
        tick.timer_seconds = 3724;
        QTest::newRow("a tick") << show << tick
                                << QStringList{"/corvane/value/timer s 01:02:04",
                                               "/corvane/value/timer_seconds i 3724"};
        FeedbackValues second = show;
        second.clock = QStringLiteral("20:15:01");
        QTest::newRow("the wall clock's second")
            << show << second << QStringList{"/corvane/value/clock s 20:15:01"};

        // Four fields' worth of lines from three altered fields: the state text has no field of
        // its own and follows running, so turning running off gives both "running i 0" and "state
        // s STOPPED".
        FeedbackValues stopped = show;
        stopped.running = false;
        stopped.last_event = QStringLiteral("Stop");
        stopped.total_running = QStringLiteral("01:10:05");
        QTest::newRow("stop") << show << stopped
                              << QStringList{"/corvane/value/running i 0",
                                             "/corvane/value/state s STOPPED",
                                             "/corvane/value/last_event s Stop",
                                             "/corvane/value/total_running s 01:10:05"};

        // The number goes from 7 to 0 and is sent as 0, so a listener does not keep showing the
        // old marker's number beside the new name. The event and the marker name hold the same
        // text but are two addresses, so both lines are due.
        FeedbackValues marker = show;
        marker.last_event = QStringLiteral("Fly out");
        marker.marker_number = 0; // a cue marker has no number
        marker.marker_name = QStringLiteral("Fly out");
        QTest::newRow("cue marker") << show << marker
                                    << QStringList{"/corvane/value/last_event s Fly out",
                                                   "/corvane/value/marker_number i 0",
                                                   "/corvane/value/marker_name s Fly out"};

        // A text that becomes empty counts as a change and is sent as an empty string. If it were
        // skipped, the listener would go on showing "PLACES IN 04:10".
        FeedbackValues interval = show;
        interval.countdown = QStringLiteral("INTERVAL +00:42");
        interval.countdown_level = QStringLiteral("danger");
        interval.call.clear();
        QTest::newRow("an interval in overtime")
            << show << interval
            << QStringList{"/corvane/value/countdown s INTERVAL +00:42",
                           "/corvane/value/countdown_level s danger", "/corvane/value/call s "};

        FeedbackValues screens = show;
        screens.message.clear();
        screens.blackout = false;
        QTest::newRow("message taken off, blackout ended")
            << show << screens
            << QStringList{"/corvane/value/message s ", "/corvane/value/blackout i 0"};

        FeedbackValues disarmed = show;
        disarmed.armed = false;
        QTest::newRow("OSC ARMED off")
            << show << disarmed << QStringList{"/corvane/value/armed i 0"};

        // Eight fields are reset and nine lines expected, the state again coming along with
        // running. The clock, countdown, call, message, blackout and armed values are left as they
        // were, so a clear must not send them.
        FeedbackValues cleared = show;
        cleared.timer = QStringLiteral("00:00:00");
        cleared.timer_seconds = 0;
        cleared.running = false;
        cleared.last_event.clear();
        cleared.marker_number = 0;
        cleared.marker_name.clear();
        cleared.total_running = QStringLiteral("00:00:00");
        cleared.total_playing = QStringLiteral("00:00:00");
        QTest::newRow("clear") << show << cleared
                               << QStringList{"/corvane/value/timer s 00:00:00",
                                              "/corvane/value/timer_seconds i 0",
                                              "/corvane/value/running i 0",
                                              "/corvane/value/state s STOPPED",
                                              "/corvane/value/last_event s ",
                                              "/corvane/value/marker_number i 0",
                                              "/corvane/value/marker_name s ",
                                              "/corvane/value/total_running s 00:00:00",
                                              "/corvane/value/total_playing s 00:00:00"};
    }
    void only_changed_values()
    {
        QFETCH(FeedbackValues, before);
        QFETCH(FeedbackValues, after);
        QFETCH(QStringList, lines);
        // The older snapshot comes first. The lines carry the values of the second one, so
        // swapping the two would report the old values as new.
        QCOMPARE(lines_of(changed_value_messages(before, after)), lines);
    }

    // The plan's values: after the show's while a plan is in force, the
    // curfew's only with a curfew, and cleared once when the plan goes.
    void plan_values_data()
    {
        QTest::addColumn<FeedbackMessages>("messages");
        QTest::addColumn<QStringList>("lines");

        const FeedbackValues show = running_show();
        FeedbackValues planned = show;
        // The cells are segment, seconds over, projected down and curfew margin, filled by
        // position. The margin is optional and may be negative, as -45 is here.
        planned.plan =
            FeedbackPlanValues{QStringLiteral("Act 2"), 130, QStringLiteral("22:14:05"), -45};
        const QStringList plan_lines{"/corvane/value/plan/segment s Act 2",
                                     "/corvane/value/plan/over_s i 130",
                                     "/corvane/value/plan/projected_down s 22:14:05",
                                     "/corvane/value/plan/curfew_margin_s i -45"};
        // The show's own lines are computed rather than spelled out, as values_of_a_show already
        // checks them. What counts here is that the plan's four lines follow them.
        QTest::newRow("a plan in force: its values after the show's")
            << value_messages(planned) << lines_of(value_messages(show)) + plan_lines;

        // An unset margin gives no line at all, rather than a 0 that would read as a real margin.
        // mid(0, 3) keeps the first three plan lines and drops the margin, which is the last.
        FeedbackValues no_curfew = planned;
        no_curfew.plan->curfew_margin_s.reset();
        QTest::newRow("without a curfew its margin is absent")
            << value_messages(no_curfew) << lines_of(value_messages(show)) + plan_lines.mid(0, 3);

        QTest::newRow("a plan set: every one of its values")
            << changed_value_messages(show, planned) << plan_lines;

        // One second moves over_s from 130 to 131 and the margin from -45 to -46. The segment and
        // the projected time are equal on both sides and stay out.
        FeedbackValues later = planned;
        later.plan->over_s = 131;
        later.plan->curfew_margin_s = -46;
        QTest::newRow("a second later: what changed")
            << changed_value_messages(planned, later)
            << QStringList{"/corvane/value/plan/over_s i 131",
                           "/corvane/value/plan/curfew_margin_s i -46"};

        FeedbackValues interval = planned;
        interval.plan->segment = QStringLiteral("Interval");
        QTest::newRow("a new segment") << changed_value_messages(planned, interval)
                                       << QStringList{"/corvane/value/plan/segment s Interval"};

        // Although the plan had a margin, only three lines clear it: the margin gets none, since 0
        // is a value it could really have. The next comparison has no plan on either side, so
        // nothing is repeated, as the row below shows.
        QTest::newRow("the plan goes: cleared once")
            << changed_value_messages(planned, show)
            << QStringList{"/corvane/value/plan/segment s ", "/corvane/value/plan/over_s i 0",
                           "/corvane/value/plan/projected_down s "};
        QTest::newRow("no plan: none of them")
            << changed_value_messages(show, show) << QStringList{};
    }
    void plan_values()
    {
        QFETCH(FeedbackMessages, messages);
        QFETCH(QStringList, lines);
        QCOMPARE(lines_of(messages), lines);
        // The full listings mix the show's values with the plan's, so the prefix picks out the
        // plan's. Their groups are checked here because the address table further down has no row
        // for them.
        for (const FeedbackMessage &message : messages) {
            if (message.address.starts_with("/corvane/value/plan/"))
                QCOMPARE(feedback_group_of(message.address), unsigned(FEEDBACK_VALUES));
        }
    }

    // The clock check's values: after the plan's while the clock is
    // checked, sent when they change, and "unchecked" once when the check
    // goes.
    void clock_values_data()
    {
        QTest::addColumn<FeedbackMessages>("messages");
        QTest::addColumn<QStringList>("lines");

        const FeedbackValues show = running_show();
        FeedbackValues checked = show;
        checked.clock_check = FeedbackClockValues{QStringLiteral("ok"), 12};
        const QStringList clock_lines{"/corvane/value/clock/status s ok",
                                      "/corvane/value/clock/offset_ms i 12"};
        QTest::newRow("checked: its values after the show's")
            << value_messages(checked) << lines_of(value_messages(show)) + clock_lines;

        // The plan is set after the clock check but its lines must come first: the order sent does
        // not depend on the order of filling in. An over_s of 0 is still sent, while the missing
        // margin is not.
        FeedbackValues planned = checked;
        planned.plan = FeedbackPlanValues{QStringLiteral("Act 1"), 0, QStringLiteral("21:40:00"),
                                          std::nullopt};
        QTest::newRow("after the plan's")
            << value_messages(planned)
            << lines_of(value_messages(show)) +
                   QStringList{"/corvane/value/plan/segment s Act 1",
                               "/corvane/value/plan/over_s i 0",
                               "/corvane/value/plan/projected_down s 21:40:00"} +
                   clock_lines;

        QTest::newRow("a check begins: both")
            << changed_value_messages(show, checked) << clock_lines;

        // The whole pair is replaced, and both parts differ from "ok" and 12, so both are sent. A
        // clock that is behind gives a negative offset, which still fits an i.
        FeedbackValues behind = checked;
        behind.clock_check = FeedbackClockValues{QStringLiteral("off"), -2500};
        QTest::newRow("the clock found off: both change")
            << changed_value_messages(checked, behind)
            << QStringList{"/corvane/value/clock/status s off",
                           "/corvane/value/clock/offset_ms i -2500"};

        FeedbackValues closer = checked;
        closer.clock_check->offset_ms = 9;
        QTest::newRow("a new offset, the same status: the offset alone")
            << changed_value_messages(checked, closer)
            << QStringList{"/corvane/value/clock/offset_ms i 9"};

        FeedbackValues far = checked;
        far.clock_check = FeedbackClockValues{QStringLiteral("off"), 5'000'000'000};
        QTest::newRow("an offset past 32 bits goes as h")
            << changed_value_messages(checked, far)
            << QStringList{"/corvane/value/clock/status s off",
                           "/corvane/value/clock/offset_ms h 5000000000"};

        // Where a plan's texts are cleared to nothing, the status ends on a word of its own, so a
        // listener can tell "unchecked" from a value that has not arrived. The offset returns to 0
        // with it.
        QTest::newRow("the check goes: unchecked once")
            << changed_value_messages(behind, show)
            << QStringList{"/corvane/value/clock/status s unchecked",
                           "/corvane/value/clock/offset_ms i 0"};
        QTest::newRow("no check: none of them")
            << changed_value_messages(show, show) << QStringList{};
    }
    void clock_values()
    {
        QFETCH(FeedbackMessages, messages);
        QFETCH(QStringList, lines);
        QCOMPARE(lines_of(messages), lines);
        // These addresses begin with "/corvane/value/clock", the one address of the clock group,
        // yet belong to the values. Matching groups by prefix would send them to the wrong
        // targets, and this loop would catch it.
        for (const FeedbackMessage &message : messages) {
            if (message.address.starts_with("/corvane/value/clock/"))
                QCOMPARE(feedback_group_of(message.address), unsigned(FEEDBACK_VALUES));
        }
    }

    void heartbeat_carries_its_pace()
    {
        // Compares the encoded bytes with a message put together by the test's own OSC builder, so
        // the encoding itself is checked here and not just the text form.
        QCOMPARE(encode_feedback_message(heartbeat_message(1000)),
                 OscMessage("/corvane/heartbeat").int32(1000).bytes());
        QCOMPARE(lines_of({heartbeat_message(250)}), QStringList{"/corvane/heartbeat i 250"});
    }

    void full_show_is_the_full_state_then_the_values()
    {
        // The expected list is built with the same functions the full show is made of, so the
        // first comparison proves the order and that nothing is lost between them, not what each
        // part holds.
        FeedbackShow show;
        show.state.stopwatch = {true, QStringLiteral("01:02:03"), 3723.5};
        show.state.last_event =
            FeedbackRow{"marker", "Fly out", "20:00:05", "01:00:00", std::int64_t{3}};
        show.state.last_marker = show.state.last_event;
        show.values = running_show();
        FeedbackMessages expected = full_state_messages(show.state);
        const FeedbackMessages values = value_messages(show.values);
        expected.insert(expected.end(), values.begin(), values.end());
        QCOMPARE(full_show_messages(show), expected);
        // Fixes the count, which the comparison above cannot, as both its sides would grow or
        // shrink together. Sixteen are the show's values without plan or clock check, which leaves
        // five for the full state.
        QCOMPARE(full_show_messages(show).size(), std::size_t{21});
    }

    void group_of_each_address_data()
    {
        QTest::addColumn<QString>("address");
        // The group constants are cast to unsigned in the rows because a cell's type must be the
        // column's own. A plain literal for the address is fine, as Qt Test stores it as a
        // QString.
        QTest::addColumn<unsigned>("group");
        QTest::newRow("running") << "/corvane/running" << unsigned(FEEDBACK_TICKS);
        QTest::newRow("timer") << "/corvane/timer" << unsigned(FEEDBACK_TICKS);
        QTest::newRow("timer seconds") << "/corvane/timer/seconds" << unsigned(FEEDBACK_TICKS);
        QTest::newRow("event") << "/corvane/event" << unsigned(FEEDBACK_ROWS);
        QTest::newRow("marker") << "/corvane/marker" << unsigned(FEEDBACK_ROWS);
        QTest::newRow("clock value") << "/corvane/value/clock" << unsigned(FEEDBACK_CLOCK);
        QTest::newRow("timer value") << "/corvane/value/timer" << unsigned(FEEDBACK_VALUES);
        QTest::newRow("totals") << "/corvane/value/total_playing" << unsigned(FEEDBACK_VALUES);
        QTest::newRow("countdown") << "/corvane/value/countdown" << unsigned(FEEDBACK_VALUES);
        QTest::newRow("message") << "/corvane/value/message" << unsigned(FEEDBACK_VALUES);
        QTest::newRow("blackout") << "/corvane/value/blackout" << unsigned(FEEDBACK_VALUES);
        QTest::newRow("armed") << "/corvane/value/armed" << unsigned(FEEDBACK_VALUES);
        // 0 stands for no group. The heartbeat has none and still reaches every target, as
        // target_takes_its_groups shows.
        QTest::newRow("heartbeat: every target") << "/corvane/heartbeat" << 0U;
        // The whole address has to match: "/corvane/timer" belongs to the ticks, but a longer
        // address that merely starts with it does not.
        QTest::newRow("a longer address is not the timer") << "/corvane/timer/x" << 0U;
    }
    void group_of_each_address()
    {
        QFETCH(QString, address);
        QFETCH(unsigned, group);
        QCOMPARE(feedback_group_of(address.toStdString()), group);
    }

    void every_value_address_has_a_group()
    {
        // A value address without a group would give 0, just like the heartbeat, so it could not
        // be told from a message meant for everyone. The address is printed on failure to show
        // which one was left out.
        for (const FeedbackMessage &message : value_messages(running_show()))
            QVERIFY2(feedback_group_of(message.address) != 0, message.address.c_str());
    }

    void target_takes_its_groups_data()
    {
        QTest::addColumn<unsigned>("groups");
        QTest::addColumn<QStringList>("addresses");

        // A tick with its values, a marker row with its values, the clock's
        // second and a heartbeat, as the sender meets them.
        QTest::newRow("a plain line: ticks and rows, as before, and the heartbeat")
            << unsigned(FEEDBACK_DEFAULT_GROUPS)
            << QStringList{"/corvane/timer", "/corvane/timer/seconds", "/corvane/event",
                           "/corvane/marker", "/corvane/heartbeat"};
        QTest::newRow("values") << unsigned(FEEDBACK_VALUES)
                                << QStringList{
                                       "/corvane/value/timer",       "/corvane/value/timer_seconds",
                                       "/corvane/value/last_event",  "/corvane/value/marker_number",
                                       "/corvane/value/marker_name", "/corvane/heartbeat"};
        QTest::newRow("clock") << unsigned(FEEDBACK_CLOCK)
                               << QStringList{"/corvane/value/clock", "/corvane/heartbeat"};
        // Groups are bits, so a target joins several with |. What it takes keeps the order of
        // sending, not the order of the bits.
        QTest::newRow("rows and clock")
            << unsigned(FEEDBACK_ROWS | FEEDBACK_CLOCK)
            << QStringList{"/corvane/event", "/corvane/marker", "/corvane/value/clock",
                           "/corvane/heartbeat"};
    }
    void target_takes_its_groups()
    {
        QFETCH(unsigned, groups);
        QFETCH(QStringList, addresses);
        // Each snapshot is copied from the one before it, so each comparison below yields one step
        // alone. Were the marker copied from the first snapshot instead, its comparison with the
        // tick would also report the timer going back to 01:02:03.
        FeedbackValues before = running_show();
        FeedbackValues tick = before;
        tick.timer = QStringLiteral("01:02:04");
        tick.timer_seconds = 3724;
        FeedbackValues marker = tick;
        marker.last_event = QStringLiteral("Marker 8");
        marker.marker_number = 8;
        marker.marker_name = QStringLiteral("Marker 8");
        FeedbackValues second = marker;
        second.clock = QStringLiteral("20:15:01");

        const FeedbackStopwatch stopwatch{true, tick.timer, 3724.0};
        FeedbackMessages sent = tick_messages(stopwatch);
        // Joins the parts in the order a sender would meet them: two tick messages, two tick
        // values, two rows, three marker values, the clock and the heartbeat, eleven in all. The
        // heartbeat is wrapped in a list of its own because the braces need every item to have the
        // same type.
        for (const FeedbackMessages &part :
             {changed_value_messages(before, tick),
              row_messages({"marker", "Marker 8", "20:15:00", "01:02:04", std::int64_t{8}}),
              changed_value_messages(tick, marker), changed_value_messages(marker, second),
              FeedbackMessages{heartbeat_message(1000)}})
            sent.insert(sent.end(), part.begin(), part.end());

        // Only the addresses are kept, since the question is which messages pass; their contents
        // are checked by the tests above.
        QStringList taken;
        for (const FeedbackMessage &message : messages_for_groups(sent, groups))
            taken << QString::fromStdString(message.address);
        QCOMPARE(taken, addresses);
    }
};

// The class is defined in a source file, so the moc output included below has to come after it;
// without it the code behind Q_OBJECT would be missing at link time.
CORVANE_TEST_MAIN_CORE(TestFeedbackValues)
#include "test_feedback_values.moc"
