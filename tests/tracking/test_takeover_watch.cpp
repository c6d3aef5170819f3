// When a tracking backup takes over on its own, and what its banner says.

#include "tracking/takeover_watch.h"

#include "support/test_env.h"

#include <QTest>

#include <vector>

using namespace corvane;

// Lets a phase be a column of a test table, since addColumn and QFETCH work through Qt's metatype
// system. The macro belongs at global scope, so the type is named with its namespace even after
// the using directive.
Q_DECLARE_METATYPE(corvane::TakeoverPhase)

class TestTakeoverWatch : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs each private slot as a test, except those ending in _data, which fill the table
    // for the slot of the same name. Rename such a pair together, or the test loses its rows.
    void silence_then_countdown_then_takeover();
    void heard_again_during_the_countdown();
    void cancelled_countdown_keeps_tracking_until_heard_again();
    void no_countdown_before_a_show();
    void banner_text_data();
    void banner_text();
    void taken_over_banner();
    void clock_note_data();
    void clock_note();
};

void TestTakeoverWatch::taken_over_banner()
{
    QCOMPARE(taken_over_banner_text(QStringLiteral("backup laptop"), QStringLiteral("10.0.0.6"),
                                    QStringLiteral("20:41:07")),
             QStringLiteral("TAKEN OVER by backup laptop (10.0.0.6) at 20:41:07 \u2022 this "
                            "Corvane no longer acts on the show"));
    // With an empty name the address stands alone, without parentheses. The time is shown as
    // given, here without seconds.
    QCOMPARE(taken_over_banner_text(QString(), QStringLiteral("10.0.0.6"), QStringLiteral("20:41")),
             QStringLiteral("TAKEN OVER by 10.0.0.6 at 20:41 \u2022 this Corvane no longer acts "
                            "on the show"));
}

void TestTakeoverWatch::clock_note_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QString>("note");
    QTest::newRow("the same") << qint64(0) << QString();
    // One second is still within tolerance in both directions, so the note stays empty.
    QTest::newRow("a second apart") << qint64(1000) << QString();
    QTest::newRow("a second behind, the other way") << qint64(-1000) << QString();
    QTest::newRow("just over a second")
        << qint64(1500)
        << QStringLiteral(
               " (this machine's clock is 1.5 s behind the main's; times are the main's)");
    // The sign gives the direction: a negative offset means this machine is ahead. 125000 ms is
    // 125 s, so 2 min 5 s.
    QTest::newRow("minutes ahead")
        << qint64(-125000)
        << QStringLiteral(
               " (this machine's clock is 2 min 5 s ahead of the main's; times are the main's)");
    QTest::newRow("two hours behind")
        << qint64(7200000)
        << QStringLiteral(
               " (this machine's clock is 2 h 0 min behind the main's; times are the main's)");
    // The lowest qint64 has no positive counterpart, so simply negating it to get a magnitude
    // would overflow. The expected text stops at 8784 h, which is 366 days.
    QTest::newRow("absurd")
        << std::numeric_limits<qint64>::min()
        << QStringLiteral(
               " (this machine's clock is 8784 h 0 min ahead of the main's; times are the main's)");
}

void TestTakeoverWatch::clock_note()
{
    QFETCH(qint64, offset);
    QFETCH(QString, note);
    QCOMPARE(takeover_clock_note(offset), note);
}

// Time is passed in as plain milliseconds, so the test steps over each boundary without waiting.
// The limit of 3 s counts as reached at exactly 3000 ms of silence, and the countdown then lasts 5
// s.
void TestTakeoverWatch::silence_then_countdown_then_takeover()
{
    TakeoverWatch watch(3);
    const std::int64_t heard = 10000;
    QCOMPARE(watch.update(10000, heard, true), TakeoverPhase::tracking);
    QCOMPARE(watch.update(12999, heard, true), TakeoverPhase::tracking);
    QCOMPARE(watch.update(13000, heard, true), TakeoverPhase::countdown);
    QCOMPARE(watch.seconds_left(13000), 5);
    QCOMPARE(watch.update(14001, heard, true), TakeoverPhase::countdown);
    // Seconds left round up: 3999 ms remain here, shown as 4, and the last millisecond at 17999
    // still shows 1. Zero appears only together with the takeover.
    QCOMPARE(watch.seconds_left(14001), 4);
    QCOMPARE(watch.update(17999, heard, true), TakeoverPhase::countdown);
    QCOMPARE(watch.seconds_left(17999), 1);
    QCOMPARE(watch.update(18000, heard, true), TakeoverPhase::take_over);
    QCOMPARE(watch.seconds_left(18000), 0);
}

void TestTakeoverWatch::heard_again_during_the_countdown()
{
    TakeoverWatch watch(3);
    QCOMPARE(watch.update(14000, 10000, true), TakeoverPhase::countdown);
    QCOMPARE(watch.update(15000, 14900, true), TakeoverPhase::tracking);
    // Silent again: a new countdown from the start.
    QCOMPARE(watch.update(18000, 14900, true), TakeoverPhase::countdown);
    // The countdown runs from the update that started it, not from the moment the silence reached
    // 3 s. That moment was 17900, yet 22999 is still countdown and the takeover comes at 23000.
    QCOMPARE(watch.seconds_left(18000), 5);
    QCOMPARE(watch.update(22999, 14900, true), TakeoverPhase::countdown);
    QCOMPARE(watch.update(23000, 14900, true), TakeoverPhase::take_over);
}

void TestTakeoverWatch::cancelled_countdown_keeps_tracking_until_heard_again()
{
    TakeoverWatch watch(3);
    QCOMPARE(watch.update(13000, 10000, true), TakeoverPhase::countdown);
    watch.cancel();
    // However long the silence lasts.
    QCOMPARE(watch.update(13100, 10000, true), TakeoverPhase::cancelled);
    // 50 s of silence would be far beyond limit and countdown together, but the cancel holds until
    // a newer heard time arrives.
    QCOMPARE(watch.update(60000, 10000, true), TakeoverPhase::cancelled);
    // The main is back, then silent again: the countdown comes back.
    QCOMPARE(watch.update(61000, 60900, true), TakeoverPhase::tracking);
    QCOMPARE(watch.update(63900, 60900, true), TakeoverPhase::countdown);
    // A cancel with no countdown running changes nothing.
    TakeoverWatch idle(3);
    // If this early cancel were remembered, the first real silence would be reported as cancelled
    // and the backup would not take over.
    idle.cancel();
    QCOMPARE(idle.update(13000, 10000, true), TakeoverPhase::countdown);
}

void TestTakeoverWatch::no_countdown_before_a_show()
{
    TakeoverWatch watch(3);
    QCOMPARE(watch.update(100000, std::nullopt, false), TakeoverPhase::tracking);
    // 99 s of silence starts nothing while the last argument, whether a show has come, is false.
    QCOMPARE(watch.update(100000, 1000, false), TakeoverPhase::tracking);
    // Once a show came, a link never heard from since counts as silent.
    QCOMPARE(watch.update(100000, std::nullopt, true), TakeoverPhase::countdown);
}

// Phase, silence and seconds left are set by hand, so the wording is checked without a
// TakeoverWatch. Rows outside the countdown pass 5 seconds left, which must not show in the text.
void TestTakeoverWatch::banner_text_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<TakeoverPhase>("phase");
    QTest::addColumn<qint64>("silent_ms");
    QTest::addColumn<int>("left");
    QTest::addColumn<QString>("text");
    const QString head = QStringLiteral("TRACKING 10.0.0.2 \u2022 ");
    QTest::newRow("link OK") << "" << TakeoverPhase::tracking << qint64(180) << 5
                             << head + "link OK";
    QTest::newRow("a problem") << "link lost" << TakeoverPhase::tracking << qint64(0) << 5
                               << head + "link lost";
    // Silence is cut to whole seconds, so 2400 ms reads as 2 s, while the 180 ms of the first row
    // is not mentioned at all.
    QTest::newRow("silent a while")
        << "" << TakeoverPhase::tracking << qint64(2400) << 5 << head + "main silent for 2 s";
    QTest::newRow("countdown") << "" << TakeoverPhase::countdown << qint64(4000) << 4
                               << head + "main silent: TAKING OVER IN 4 s";
    // The countdown outranks a link problem, so the operator sees the seconds left rather than
    // "link lost".
    QTest::newRow("countdown over a problem")
        << "link lost" << TakeoverPhase::countdown << qint64(4000) << 2
        << head + "main silent: TAKING OVER IN 2 s";
    QTest::newRow("cancelled") << "" << TakeoverPhase::cancelled << qint64(9000) << 5
                               << head + "main silent: takeover cancelled";
}

void TestTakeoverWatch::banner_text()
{
    QFETCH(QString, problem);
    QFETCH(TakeoverPhase, phase);
    QFETCH(qint64, silent_ms);
    QFETCH(int, left);
    QFETCH(QString, text);
    QCOMPARE(tracking_banner_text(QStringLiteral("10.0.0.2"), problem, phase, silent_ms, left),
             text);
}

// The Q_OBJECT class is defined in this .cpp, so its moc output has to be included here, after the
// class.
CORVANE_TEST_MAIN_CORE(TestTakeoverWatch)
#include "test_takeover_watch.moc"
