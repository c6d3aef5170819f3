// How the clock was checked while a performance ran: the record made from
// the check's results, and the report's one line on it.

#include "show/clock_record.h"
#include "support/test_env.h"

using namespace corvane;

namespace {

// Builds the record for one data row. The names in answered, joined by ", ", fill both the servers
// set and the servers that answered; a negative max_offset stands for no offset measured. The
// interval is left at the record's default, which the expected lines show as 60 s.
KeptClockRecord record_of(const QString &answered, double max_offset, int server_checks,
                          int system_checks, qint64 unchecked_ms)
{
    KeptClockRecord record;
    record.servers = answered;
    // Splitting an empty string would give a list of one empty name, not an empty list, and the
    // record would then seem to have had an answer.
    if (!answered.isEmpty())
        record.answered = answered.split(QStringLiteral(", "));
    if (max_offset >= 0)
        record.max_abs_offset_ms = max_offset;
    record.server_checks = server_checks;
    record.system_checks = system_checks;
    record.unchecked_ms = unchecked_ms;
    return record;
}

} // namespace

// Lets QTest carry the record in a data column, for addColumn and QFETCH. The macro has to stand
// outside any namespace, with the type's full name.
Q_DECLARE_METATYPE(corvane::KeptClockRecord)

class TestClockRecord : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with line() by its name and runs line() once for each row here.
    void line_data()
    {
        QTest::addColumn<KeptClockRecord>("record");
        QTest::addColumn<QString>("line");
        // Milliseconds are rounded up, so the stated bound still covers the offset: 17.2 gives 18.
        QTest::newRow("a server throughout")
            << record_of(QStringLiteral("10.0.0.1"), 17.2, 40, 0, 0)
            << QStringLiteral(
                   "Clock checked against 10.0.0.1 every 60 s; within ±18 ms throughout");
        // From a second on, the bound is given in seconds with one decimal: 1430 ms reads 1.4 s.
        QTest::newRow("two servers, off by a second and more")
            << record_of(QStringLiteral("10.0.0.1, ntp.venue:1123"), 1430, 40, 0, 0)
            << QStringLiteral("Clock checked against 10.0.0.1, ntp.venue:1123 every 60 s; "
                              "within ±1.4 s throughout");
        // Rounding up also keeps a small offset from reading as ±0 ms.
        QTest::newRow("an offset under a millisecond")
            << record_of(QStringLiteral("10.0.0.1"), 0.2, 3, 0, 0)
            << QStringLiteral("Clock checked against 10.0.0.1 every 60 s; within ±1 ms throughout");
        // 200500 ms is 200.5 s: the half second is dropped, leaving 3 min 20 s. With a gap,
        // "throughout" gives way to "when checked".
        QTest::newRow("a server, then a while unchecked")
            << record_of(QStringLiteral("10.0.0.1"), 12, 30, 0, 200500)
            << QStringLiteral("Clock checked against 10.0.0.1 every 60 s; within ±12 ms when "
                              "checked; unchecked for 3 min 20 s");
        QTest::newRow("a server, else the system's word")
            << record_of(QStringLiteral("10.0.0.1"), 12, 30, 2, 0)
            << QStringLiteral("Clock checked against 10.0.0.1 every 60 s; within ±12 ms when a "
                              "server answered; else the system said it was synchronised");
        QTest::newRow("the system's word only")
            << record_of(QString(), -1, 0, 40, 0)
            << QStringLiteral("Clock not checked against a time server; the system said it was "
                              "synchronised");
        QTest::newRow("the system's word, and a while unchecked")
            << record_of(QString(), -1, 0, 40, 45000)
            << QStringLiteral("Clock not checked against a time server; the system said it was "
                              "synchronised; unchecked for 45 s");
        // 7500000 ms in all; from an hour on, the text shows hours and minutes.
        QTest::newRow("unchecked throughout")
            << record_of(QString(), -1, 0, 0, 2 * 3600000 + 5 * 60000)
            << QStringLiteral("Clock unchecked for 2 h 5 min");
        QTest::newRow("under a second unchecked counts as checked")
            << record_of(QStringLiteral("10.0.0.1"), 5, 1, 0, 999)
            << QStringLiteral("Clock checked against 10.0.0.1 every 60 s; within ±5 ms throughout");
        // No checks and no unchecked time either, so no duration follows.
        QTest::newRow("nothing recorded") << KeptClockRecord{} << QStringLiteral("Clock unchecked");
    }

    void line()
    {
        QFETCH(KeptClockRecord, record);
        QFETCH(QString, line);
        QCOMPARE(clock_record_line(record), line);
    }

    // The recorder over a performance: the largest offset, the servers that
    // answered, the time no check vouched for the clock.
    void recorder()
    {
        ClockRecorder recorder;
        recorder.begin(1000, QStringLiteral("10.0.0.1, 10.0.0.2"), 60);
        recorder.note({1010, QStringLiteral("10.0.0.1"), -12.5, false});
        // A server's answer and the system's word in one check count as a server check only:
        // system_checks below stays at 1.
        recorder.note({61010, QStringLiteral("10.0.0.1"), 18.0, true});
        recorder.note({121010, QString(), std::nullopt, false}); // no answer, no word
        recorder.note({181010, QString(), std::nullopt, true});  // the system's word
        recorder.note({241010, QStringLiteral("10.0.0.2"), -3.0, false});
        recorder.note({301010, QString(), std::nullopt, false});
        // The last check left the clock unchecked, so the time from 301010 up to the moment passed
        // here, 30000 ms, is added.
        KeptClockRecord record = recorder.record(331010);
        QCOMPARE(record.servers, QStringLiteral("10.0.0.1, 10.0.0.2"));
        QCOMPARE(record.answered, (QStringList{"10.0.0.1", "10.0.0.2"}));
        // The largest offset by size, whatever its sign: 18.0 out of -12.5, 18.0 and -3.0.
        QCOMPARE(record.max_abs_offset_ms, std::optional<double>(18.0));
        QCOMPARE(record.server_checks, 3);
        QCOMPARE(record.system_checks, 1);
        // 10 ms before the first check, 60 s after the unanswered one, 30 s
        // at the end.
        QCOMPARE(record.unchecked_ms, std::int64_t{10 + 60000 + 30000});

        // The next performance begins as the last check left the clock
        // (unchecked), and its own record starts afresh.
        recorder.begin(400000, QStringLiteral("10.0.0.1, 10.0.0.2"), 60);
        // Ends the unchecked stretch that began with the performance: 430000 - 400000 = 30000 ms.
        // The clock then counts as checked up to 500000.
        recorder.note({430000, QStringLiteral("10.0.0.2"), 4.0, false});
        record = recorder.record(500000);
        QCOMPARE(record.unchecked_ms, std::int64_t{30000});
        QCOMPARE(record.answered, QStringList{"10.0.0.2"});
        QCOMPARE(record.max_abs_offset_ms, std::optional<double>(4.0));

        // One that begins after a good check is checked from its start.
        recorder.begin(600000, QString(), 30);
        // No check is noted between begin and here, yet the 60 s count as checked: the good result
        // from 430000 still stands, though the interval is 30 s.
        record = recorder.record(660000);
        QCOMPARE(record.unchecked_ms, std::int64_t{0});
        QCOMPARE(record.interval_s, 30);
        // begin was given no servers this time, so the name and the ±4 ms come from the check
        // carried over.
        QCOMPARE(clock_record_line(record),
                 QStringLiteral("Clock checked against 10.0.0.2 every 30 s; within ±4 ms "
                                "throughout"));
        // A garbage offset is no answer.
        recorder.note({661000, QStringLiteral("10.0.0.2"), std::nan(""), false});
        record = recorder.record(671000);
        // The one check counted is the carried-over one. The NaN note adds none and leaves the
        // clock unchecked from 661000 to 671000; it also shows that notes still count after
        // record() has been called.
        QCOMPARE(record.server_checks, 1);
        QCOMPARE(record.unchecked_ms, std::int64_t{10000});
    }
};

CORVANE_TEST_MAIN_CORE(TestClockRecord)

#include "test_clock_record.moc"
