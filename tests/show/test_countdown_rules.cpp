// The countdowns the screens show: the interval after a stop with its
// levels and overtime, when it starts and ends, the curtain across midnight
// with its calls, and the screen message's cleaning and cap.

#include "show/countdown_rules.h"
#include "show/screen_message.h"

#include "support/test_env.h"

#include <limits>

using namespace corvane;

// These tests feed the countdown and message rules fixed inputs, so no result depends on the real
// clock: elapsed time is measured from T0, and wall-clock time comes from at() or a literal in
// milliseconds. Qt Test runs a method ending in _data first, then calls the slot of the same name
// once per row. A row's values travel as QVariants, which is why the project's types and the
// optionals are declared as metatypes here. Each QFETCH must repeat the name and type of its
// column. The tests share no changing state, so they can run in any order.
Q_DECLARE_METATYPE(corvane::CountdownLevel)
Q_DECLARE_METATYPE(corvane::StopwatchChange)
Q_DECLARE_METATYPE(std::optional<corvane::IntervalCountdown>)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<std::int64_t>)
Q_DECLARE_METATYPE(corvane::ShowCalls)

namespace {

// A monotonic reading far from zero, as a running machine's is.
constexpr double T0 = 86'400.5;

// An instant given as a UTC time of day on a fixed date, so the rules are
// tested apart from the machine's time zone.
QDateTime at(int hour, int minute, int second = 0, int day = 14)
{
    // UTC has no daylight saving jumps, so differences between two instants are plain clock
    // arithmetic. The day matters only to the row that falls after midnight, which passes 15.
    return QDateTime(QDate(2026, 12, day), QTime(hour, minute, second), Qt::UTC);
}

} // namespace

class TestCountdownRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The rows sit on both sides of each limit. The level follows the whole seconds left: 301 is
    // normal, 300 and 61 are warning, 60 and below are danger.
    void interval_view_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<double>("after"); // seconds since the stop
        QTest::addColumn<QString>("text");
        QTest::addColumn<CountdownLevel>("level");
        QTest::addColumn<bool>("overtime");
        QTest::addColumn<qint64>("left");
        const auto normal = CountdownLevel::normal;
        const auto warning = CountdownLevel::warning;
        const auto danger = CountdownLevel::danger;
        QTest::newRow("just stopped")
            << 900 << 0.0 << "INTERVAL 15:00" << normal << false << qint64(900);
        // 899.6 seconds remain and are rounded up to 900, so the display leaves 15:00 only after a
        // full second has passed.
        QTest::newRow("part of a second shows the whole one")
            << 900 << 0.4 << "INTERVAL 15:00" << normal << false << qint64(900);
        // 900 - 146 = 754 seconds, which is 12 * 60 + 34.
        QTest::newRow("a minute and a bit in")
            << 900 << 146.0 << "INTERVAL 12:34" << normal << false << qint64(754);
        // 300.5 seconds remain. Rounded up they make 301, so the text still reads 05:01 and the
        // level stays normal; text and level change together.
        QTest::newRow("just before the last five minutes")
            << 900 << 599.5 << "INTERVAL 05:01" << normal << false << qint64(301);
        QTest::newRow("five minutes left: warning")
            << 900 << 600.0 << "INTERVAL 05:00" << warning << false << qint64(300);
        QTest::newRow("just before the last minute")
            << 900 << 839.0 << "INTERVAL 01:01" << warning << false << qint64(61);
        QTest::newRow("last minute: danger")
            << 900 << 840.0 << "INTERVAL 01:00" << danger << false << qint64(60);
        QTest::newRow("zero") << 900 << 900.0 << "INTERVAL 00:00" << danger << false << qint64(0);
        // Half a second over rounds up to zero seconds left, yet this already counts as overtime.
        // The flag therefore can't be derived from seconds_left being negative, and the plus sign
        // is what sets this row apart from the one before.
        QTest::newRow("just past zero")
            << 900 << 900.5 << "INTERVAL +00:00" << danger << true << qint64(0);
        QTest::newRow("overtime counts up")
            << 900 << 942.0 << "INTERVAL +00:42" << danger << true << qint64(-42);
        // 3723 = 3600 + 2 * 60 + 3. The hour appears, without a leading zero, once the count
        // reaches a full hour; below that only minutes and seconds are shown.
        QTest::newRow("an hour over")
            << 900 << 900.0 + 3723 << "INTERVAL +1:02:03" << danger << true << qint64(-3723);
        QTest::newRow("an interval over an hour long")
            << 7200 << 0.0 << "INTERVAL 2:00:00" << normal << false << qint64(7200);
        // The limits are absolute times, not shares of the length: 180 seconds is already under
        // 300, so this interval has no normal phase.
        QTest::newRow("a short interval starts in warning")
            << 180 << 0.0 << "INTERVAL 03:00" << warning << false << qint64(180);
    }

    void interval_view()
    {
        QFETCH(int, length);
        QFETCH(double, after);
        QFETCH(QString, text);
        QFETCH(CountdownLevel, level);
        QFETCH(bool, overtime);
        QFETCH(qint64, left);
        // The namespace is spelled out because the slot of the same name hides the free function
        // inside this class. T0 and the offsets at the limits are multiples of a half, which
        // doubles hold exactly, so no rounding error can push a row across its limit.
        const CountdownView view = corvane::interval_view({T0, length}, T0 + after);
        QCOMPARE(view.text, text);
        QCOMPARE(view.level, level);
        QCOMPARE(view.overtime, overtime);
        QCOMPARE(view.seconds_left, left);
    }

    // Converting a NaN, an infinity or any double outside the integer's range to an integer is
    // undefined in C++, so such values have to be handled before the conversion. NaN counts as
    // zero; for the infinities only the sign is checked, not the exact count.
    void counts_are_defined_for_every_double()
    {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        QCOMPARE(countdown_view(QStringLiteral("X"), nan).text, QStringLiteral("X 00:00"));
        QVERIFY(countdown_view(QStringLiteral("X"), inf).seconds_left > 0);
        QVERIFY(countdown_view(QStringLiteral("X"), -inf).overtime);
        // The smallest 64-bit value has no positive counterpart, so simply negating it to print
        // overtime would overflow. Only a non-empty text is required here.
        QVERIFY(countdown_clock_text(std::numeric_limits<std::int64_t>::min()).size() > 0);
        QCOMPARE(countdown_level_name(CountdownLevel::warning), QStringLiteral("warning"));
    }

    void interval_starts_and_ends_data()
    {
        QTest::addColumn<std::optional<IntervalCountdown>>("current");
        QTest::addColumn<StopwatchChange>("change");
        QTest::addColumn<bool>("was_running");
        QTest::addColumn<int>("length");
        QTest::addColumn<std::optional<IntervalCountdown>>("expected");
        const std::optional<IntervalCountdown> none;
        // This one began 100 seconds before T0 while a fresh one begins at T0, so the expected
        // value shows whether a countdown was kept or started anew.
        const std::optional<IntervalCountdown> running = IntervalCountdown{T0 - 100, 900};
        const std::optional<IntervalCountdown> fresh = IntervalCountdown{T0, 900};
        QTest::newRow("stop after running starts one")
            << none << StopwatchChange::stopped << true << 900 << fresh;
        QTest::newRow("length zero: off") << none << StopwatchChange::stopped << true << 0 << none;
        // Without a running stopwatch a stop is no event: this row and the next show that the
        // current value comes back unchanged, whether empty or set.
        QTest::newRow("stop while standing changes nothing")
            << none << StopwatchChange::stopped << false << 900 << none;
        QTest::newRow("stop while standing keeps a running one")
            << running << StopwatchChange::stopped << false << 900 << running;
        // The length is still 900 in this row and the two after it, so it is the change alone that
        // ends the countdown.
        QTest::newRow("running again ends it")
            << running << StopwatchChange::started << false << 900 << none;
        QTest::newRow("reset ends it") << running << StopwatchChange::reset << false << 900 << none;
        QTest::newRow("clear ends it")
            << running << StopwatchChange::cleared << false << 900 << none;
    }

    void interval_starts_and_ends()
    {
        QFETCH(std::optional<IntervalCountdown>, current);
        QFETCH(StopwatchChange, change);
        QFETCH(bool, was_running);
        QFETCH(int, length);
        QFETCH(std::optional<IntervalCountdown>, expected);
        // T0 is passed as the time of the change and so becomes the start of a fresh countdown.
        // The comparison covers both start and length.
        QCOMPARE(interval_after(current, change, was_running, length, T0), expected);
    }

    // A row with shown set to false carries placeholders in its remaining columns; the test
    // doesn't look at them. An empty next stands for no call to come.
    void curtain_data()
    {
        QTest::addColumn<QTime>("curtain"); // invalid: no curtain time
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QString>("text");
        QTest::addColumn<CountdownLevel>("level");
        QTest::addColumn<QString>("next");
        QTest::addColumn<std::optional<QString>>("called");
        const std::optional<QString> none;
        const auto normal = CountdownLevel::normal;
        const auto warning = CountdownLevel::warning;
        const auto danger = CountdownLevel::danger;
        const QTime half_seven(19, 30);
        QTest::newRow("no curtain time")
            << QTime() << at(19, 0) << false << false << QString() << normal << QString() << none;
        // The curtain is still 30 minutes ahead here, so it is the started flag and not the time
        // that hides the countdown.
        QTest::newRow("the show has started")
            << half_seven << at(19, 0) << true << false << QString() << normal << QString() << none;
        // The half hour call is due 30 minutes before 19:30, at 19:00, which is 1:45:00 after
        // 17:15.
        QTest::newRow("hours before: half hour next")
            << half_seven << at(17, 15) << false << true << "CURTAIN 2:15:00" << normal
            << "HALF HOUR IN 1:45:00" << none;
        // The call fell due at 19:00:00, 30 seconds ago, so its name is still shown while the text
        // already counts to the next call at 19:15.
        QTest::newRow("half hour called")
            << half_seven << at(19, 0, 30) << false << true << "CURTAIN 29:30" << normal
            << "FIFTEEN IN 14:30" << std::optional<QString>(QStringLiteral("Half hour"));
        // Exactly 60 seconds after the call the name is gone, so the end of that minute is not
        // part of it.
        QTest::newRow("a minute after the call its name goes")
            << half_seven << at(19, 1) << false << true << "CURTAIN 29:00" << normal
            << "FIFTEEN IN 14:00" << none;
        QTest::newRow("five called, warning")
            << half_seven << at(19, 25) << false << true << "CURTAIN 05:00" << warning
            << "PLACES IN 05:00" << std::optional<QString>(QStringLiteral("Five"));
        // Places is due at the curtain itself, so its name shows while the countdown is already in
        // overtime. No call follows, which leaves the next text empty.
        QTest::newRow("places at curtain, danger")
            << half_seven << at(19, 30, 20) << false << true << "CURTAIN +00:20" << danger
            << QString() << std::optional<QString>(QStringLiteral("Places"));
        // A full hour late is still inside the limit; the next row, at 61 minutes, yields no view
        // at all.
        QTest::newRow("late by the hour: still shown")
            << half_seven << at(20, 30) << false << true << "CURTAIN +1:00:00" << danger
            << QString() << none;
        QTest::newRow("late by more: gone") << half_seven << at(20, 31) << false << false
                                            << QString() << normal << QString() << none;
        // Today's 19:30 is 11:59 ahead and yesterday's is 12:01 behind, so the nearer one is
        // today's. A few minutes earlier in the morning the balance would tip the other way.
        QTest::newRow("next morning: today's curtain")
            << half_seven << at(7, 31) << false << true << "CURTAIN 11:59:00" << normal
            << "HALF HOUR IN 11:29:00" << none;
        // The curtain belongs to the next date: 23:50 to 00:15 is 25 minutes. The fifteen is due
        // at midnight, 10 minutes away, and the half hour, due at 23:45, is too long ago to be
        // named.
        QTest::newRow("before midnight to a curtain after it")
            << QTime(0, 15) << at(23, 50) << false << true << "CURTAIN 25:00" << normal
            << "FIFTEEN IN 10:00" << none;
        // Now is the 15th, but the curtain meant is 23:55 on the 14th, so this is 10 minutes of
        // overtime and not a wait of almost a day.
        QTest::newRow("after midnight, late for one before it")
            << QTime(23, 55) << at(0, 5, 0, 15) << false << true << "CURTAIN +10:00" << danger
            << QString() << none;
    }

    void curtain()
    {
        QFETCH(QTime, curtain);
        QFETCH(QDateTime, now);
        QFETCH(bool, started);
        QFETCH(bool, shown);
        QFETCH(QString, text);
        QFETCH(CountdownLevel, level);
        QFETCH(QString, next);
        QFETCH(std::optional<QString>, called);
        // The table marks a missing curtain time with an invalid QTime, while the rule takes an
        // empty optional.
        const auto time = curtain.isValid() ? std::optional<QTime>(curtain) : std::nullopt;
        const auto view = curtain_view(time, default_show_calls(), started, now);
        QCOMPARE(view.has_value(), shown);
        // A hidden countdown ends the check here, since reading through an empty optional is
        // undefined.
        if (!view)
            return;
        QCOMPARE(view->countdown.text, text);
        QCOMPARE(view->countdown.level, level);
        QCOMPARE(view->next_call_text, next);
        // The call and its text must agree: a call is present exactly when there is text for it.
        QCOMPARE(view->next_call.has_value(), !next.isEmpty());
        QCOMPARE(view->called, called);
    }

    // The list runs from the latest call to the earliest, so taking the first entry still to come
    // would give Places. At 18:50 the right answer is Half, due at 18:55, 300 seconds away.
    void calls_come_in_time_order_whatever_the_list_order()
    {
        const ShowCalls shuffled = {{QStringLiteral("Places"), 0},
                                    {QStringLiteral("Beginners"), 10},
                                    {QStringLiteral("Half"), 35}};
        const auto view = curtain_view(QTime(19, 30), shuffled, false, at(18, 50));
        QVERIFY(view);
        QCOMPARE(view->next_call, std::optional<ShowCall>(ShowCall{QStringLiteral("Half"), 35}));
        QCOMPARE(view->seconds_to_next_call, 5 * 60);
        // Beginners was due at 19:20, 30 seconds ago, and Places is due at 19:30, in 9:30. The
        // text puts the call's name in capitals while called keeps it as written.
        const auto later = curtain_view(QTime(19, 30), shuffled, false, at(19, 20, 30));
        QCOMPARE(later->called, std::optional<QString>(QStringLiteral("Beginners")));
        QCOMPARE(later->next_call_text, QStringLiteral("PLACES IN 09:30"));
        // An empty call list must not suppress the curtain countdown itself; only the call fields
        // stay empty.
        const auto no_calls = curtain_view(QTime(19, 30), {}, false, at(19, 0));
        QVERIFY(no_calls && !no_calls->next_call && !no_calls->called);
    }

    void interval_on_restart_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::optional<std::int64_t>>("stop_ms");
        QTest::addColumn<bool>("running");
        QTest::addColumn<int>("length");
        QTest::addColumn<std::optional<IntervalCountdown>>("expected");
        // The test method passes the same number as its current time. The two literals must stay
        // equal, or the offsets in these rows no longer give the expected starts.
        const std::int64_t now_ms = 1765738800000;
        const std::optional<IntervalCountdown> none;
        const QString stop = QStringLiteral("stop");
        // A stop is stored in wall-clock milliseconds but the countdown runs on monotonic seconds,
        // so its age is carried over: 240000 ms ago becomes a start at T0 - 240.
        QTest::newRow("stopped 4 min ago: 4 min in")
            << stop << std::optional<std::int64_t>(now_ms - 240000) << false << 900
            << std::optional(IntervalCountdown{T0 - 240, 900});
        QTest::newRow("stopped long ago: deep in overtime")
            << stop << std::optional<std::int64_t>(now_ms - 3600000) << false << 900
            << std::optional(IntervalCountdown{T0 - 3600, 900});
        // With the stop 5 seconds in the future, plain subtraction would start the interval at T0
        // + 5 and show more than its full length.
        QTest::newRow("a stop ahead of the clock counts as now")
            << stop << std::optional<std::int64_t>(now_ms + 5000) << false << 900
            << std::optional(IntervalCountdown{T0, 900});
        // Subtracting the smallest 64-bit value from the present would overflow. The age is held
        // to 1e12 seconds instead, which the expected start spells out.
        QTest::newRow("the oldest instant stays bounded")
            << stop << std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::min())
            << false << 900 << std::optional(IntervalCountdown{T0 - 1e12, 900});
        QTest::newRow("last a start: none")
            << QStringLiteral("start") << std::optional<std::int64_t>(now_ms - 1000) << false << 900
            << none;
        QTest::newRow("last a reset: none")
            << QStringLiteral("reset") << std::optional<std::int64_t>(now_ms - 1000) << false << 900
            << none;
        // The stopwatch's present state outweighs the last logged event: the kind is a stop, yet
        // no interval is restored.
        QTest::newRow("running: none")
            << stop << std::optional<std::int64_t>(now_ms - 1000) << true << 900 << none;
        QTest::newRow("switched off: none")
            << stop << std::optional<std::int64_t>(now_ms - 1000) << false << 0 << none;
        QTest::newRow("a stop without its instant: none")
            << stop << std::optional<std::int64_t>() << false << 900 << none;
    }

    void interval_on_restart()
    {
        QFETCH(QString, kind);
        QFETCH(std::optional<std::int64_t>, stop_ms);
        QFETCH(bool, running);
        QFETCH(int, length);
        QFETCH(std::optional<IntervalCountdown>, expected);
        QCOMPARE(corvane::interval_on_restart(kind, stop_ms, running, length, 1765738800000, T0),
                 expected);
    }

    // Each row gives the stopwatch's state before and after a message, as running and started
    // flags; the change has to be worked out from these two snapshots.
    void followed_stopwatch_change_data()
    {
        QTest::addColumn<bool>("was_running");
        QTest::addColumn<bool>("was_started");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("started");
        QTest::addColumn<int>("change"); // -1: none, else a StopwatchChange
        const int none = -1;
        const auto as = [](StopwatchChange change) { return static_cast<int>(change); };
        QTest::newRow("first start")
            << false << false << true << true << as(StopwatchChange::started);
        QTest::newRow("resume") << false << true << true << true << as(StopwatchChange::started);
        QTest::newRow("stop") << true << true << false << true << as(StopwatchChange::stopped);
        QTest::newRow("reset after a stop")
            << false << true << false << false << as(StopwatchChange::reset);
        // The stop in between was never seen. Losing the started flag outweighs losing the running
        // flag, so this reports a reset and doesn't look like a stop that would begin an interval.
        QTest::newRow("stopped and reset between two messages")
            << true << true << false << false << as(StopwatchChange::reset);
        QTest::newRow("running on") << true << true << true << true << none;
        QTest::newRow("standing still") << false << true << false << true << none;
        QTest::newRow("never started") << false << false << false << false << none;
    }

    void followed_stopwatch_change()
    {
        QFETCH(bool, was_running);
        QFETCH(bool, was_started);
        QFETCH(bool, running);
        QFETCH(bool, started);
        QFETCH(int, change);
        const std::optional<StopwatchChange> found =
            corvane::followed_stopwatch_change(was_running, was_started, running, started);
        // The optional is flattened to the table's encoding, with -1 for no change, so one integer
        // comparison covers both cases.
        QCOMPARE(found ? static_cast<int>(*found) : -1, change);
    }

    void screen_message_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("HOLD") << QStringLiteral("HOLD");
        QTest::newRow("empty clears") << QStringLiteral("  \n\t ") << QString();
        // A run of mixed whitespace, such as the carriage return and line feed, becomes a single
        // space, and spaces at both ends go.
        QTest::newRow("lines become one") << QStringLiteral(" Places\r\nAct 2 \t please ")
                                          << QStringLiteral("Places Act 2 please");
        QTest::newRow("markup stays as typed")
            << QStringLiteral("<b>HOLD</b> &amp; <script>x</script>")
            << QStringLiteral("<b>HOLD</b> &amp; <script>x</script>");
        // Control characters turn into spaces and are not just deleted: the two in a row give one
        // space, and the line separator U+2028 gives another. The printable rest of the escape
        // sequence stays as ordinary text.
        QTest::newRow("control characters")
            << QStringLiteral("A") + QChar(0x07) + QChar(0x1b) + QStringLiteral("[2JB") +
                   QChar(0x2028) + QStringLiteral("C")
            << QStringLiteral("A [2JB C");
        // Unlike control characters, these vanish without leaving a space, so HOLD and 42 end up
        // joined.
        QTest::newRow("reordering characters left out")
            << QStringLiteral("HOLD") + QChar(0x202E) + QStringLiteral("42") + QChar(0x2066)
            << QStringLiteral("HOLD42");
        QTest::newRow("zero-width space, word joiner, soft hyphen and BOM left out")
            << QStringLiteral("H\u200BO\u2060L\u00ADD\uFEFF") << QStringLiteral("HOLD");
        // U+1D173 takes two UTF-16 units, so a filter that looks at one QChar at a time would see
        // only surrogates and miss it.
        QTest::newRow("a format character beyond 16 bits left out")
            << QStringLiteral("HO\U0001D173LD") << QStringLiteral("HOLD");
        QTest::newRow("invisible characters alone clear the message")
            << QStringLiteral("\u200B\u2060\uFEFF") << QString();
        // The joiner is a format character like those removed above, but without it the sequence
        // would fall apart into two separate emoji. Removing the whole category would be wrong.
        QTest::newRow("ZWJ in an emoji sequence kept")
            << QStringLiteral("\U0001F469\u200D\U0001F52C cue")
            << QStringLiteral("\U0001F469\u200D\U0001F52C cue");
        QTest::newRow("ZWNJ of a script kept")
            << QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645")
            << QStringLiteral("\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645");
        QTest::newRow("variation selector kept")
            << QStringLiteral("\u2764\uFE0F HOLD") << QStringLiteral("\u2764\uFE0F HOLD");
        // Tag characters are invisible format characters too. Dropping them would leave a plain
        // black flag in place of the subdivision's.
        QTest::newRow("a subdivision flag's tags kept")
            << QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067"
                              "\U000E007F")
            << QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067"
                              "\U000E007F");
        // The halves are added as single QChars because neither forms a valid character: the high
        // one is followed by a letter and the low one ends the text.
        QTest::newRow("a broken surrogate left out")
            << QStringLiteral("HO") + QChar(0xD800) + QStringLiteral("LD") + QChar(0xDC00)
            << QStringLiteral("HOLD");
        QTest::newRow("accents and emoji kept")
            << QStringLiteral("Entr\u00e9e \U0001F3AD") << QStringLiteral("Entr\u00e9e \U0001F3AD");
        QTest::newRow("cut at 120 characters")
            << QString(130, QLatin1Char('x')) << QString(120, QLatin1Char('x'));
        // The 120th character is the space. Trimming has to follow the cut as well, which leaves
        // 119 characters.
        QTest::newRow("a space at the cut is dropped")
            << QString(119, QLatin1Char('x')) + QStringLiteral(" yyy")
            << QString(119, QLatin1Char('x'));
        // 121 emoji take 242 UTF-16 units. The cap counts characters, so 120 emoji remain, which
        // is left(240) in units; counting units would keep only 60.
        QString emoji;
        for (int i = 0; i < 121; ++i)
            emoji += QStringLiteral("\U0001F3AD");
        QTest::newRow("a pair is one character and never split") << emoji << emoji.left(240);
    }

    void screen_message()
    {
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QCOMPARE(screen_message_text(typed), shown);
    }
};

// The class uses Q_OBJECT inside a source file, so the moc output is included after it; without
// that include its meta-object code would be missing at link time.
CORVANE_TEST_MAIN_CORE(TestCountdownRules)
#include "test_countdown_rules.moc"
