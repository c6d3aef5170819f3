/*
 * Checks the running and playing totals of a show log, and the parsing of h:mm:ss texts they fall
 * back on. Compact Row entries are turned into EventRecords by rows and passed to
 * calculate_export_totals. The same table is used a second time to hold totals_from_ends, which
 * sees just the start row and the last row, to the same answers. Running time spans from the start
 * row to the last row, while playing time comes from the last row's own total, from the transport
 * rows, or from the last row's timer, in that order.
 */
#include "show/clock_text.h"
#include "show/show_totals.h"

#include "support/test_env.h"

#include <cmath>
#include <limits>

using namespace corvane;

// Both types are columns of data tables below, and QTest can store them only as known meta types.
Q_DECLARE_METATYPE(corvane::EventRecords)
Q_DECLARE_METATYPE(std::optional<std::int64_t>)

namespace {

constexpr qint64 T = 1712345000000; // some wall-clock instant, in ms

// A row as the log holds it: an invalid QVariant is an unset hidden field.
struct Row
{
    // A constructor with defaults lets the tables leave out trailing fields. The parameters have
    // the same names as the members, so the initialisers move from the parameters.
    Row(const char *text, QVariant kind, QVariant timestamp, QVariant total_playing = {},
        QVariant timer_seconds = {}, const char *clock = "", const char *timer_text = "")
        : text(QString::fromUtf8(text)), kind(std::move(kind)), timestamp(std::move(timestamp)),
          total_playing(std::move(total_playing)), timer_seconds(std::move(timer_seconds)),
          clock(QString::fromUtf8(clock)), timer_text(QString::fromUtf8(timer_text))
    {
    }
    QString text;
    QVariant kind;
    QVariant timestamp;
    QVariant total_playing;
    QVariant timer_seconds;
    QString clock;
    QString timer_text;
};

// Leaves has_event_cell at its default. The test about rows without the cell clears it afterwards.
EventRecord make(const Row &row)
{
    EventRecord record;
    record.event = row.text;
    record.event_kind = row.kind;
    record.event_timestamp_ms = row.timestamp;
    record.total_playing_seconds = row.total_playing;
    record.timer_seconds = row.timer_seconds;
    record.clock_time = row.clock;
    record.timer_time = row.timer_text;
    return record;
}

EventRecords rows(std::initializer_list<Row> list)
{
    EventRecords out;
    for (const Row &row : list)
        out.push_back(make(row));
    return out;
}

// Holds the instant as a qint64 inside the QVariant. Tests for other types, such as text or NaN,
// build their variants by hand.
QVariant ms(qint64 offset)
{
    return QVariant::fromValue(T + offset);
}

// Passing this is the same as leaving the argument out. It holds the place of an unset field when
// a later one is given.
const QVariant none;
const QVariant start = QStringLiteral("start");
const QVariant resume = QStringLiteral("resume");
const QVariant stop = QStringLiteral("stop");
const QVariant reset = QStringLiteral("reset");
const QVariant marker = QStringLiteral("marker");

} // namespace

class TestShowTotals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void totals_data()
    {
        QTest::addColumn<EventRecords>("log");
        QTest::addColumn<qint64>("running");
        QTest::addColumn<qint64>("playing");

        QTest::newRow("empty log") << EventRecords{} << qint64(0) << qint64(0);

        // Running time: which row is the start.
        QTest::newRow("start row by kind, earlier markers and later starts ignored")
            << rows({{"Marker 1", marker, ms(-60000), 0.0},
                     {"Start", start, ms(0), 0.0},
                     {"Reset", reset, ms(10000), 10.0},
                     {"Start", start, ms(20000), 10.0},
                     {"Stop", stop, ms(50000), 40.0}})
            << qint64(50) << qint64(40);
        // Without a start kind the text decides, trimmed and in any case. From 2000 to 12500 ms is
        // 10.5 s, which counts as 10.
        QTest::newRow("start row by text when no row has the kind")
            << rows({{"Marker 1", none, ms(0)},
                     {"  sTaRt ", none, ms(2000)},
                     {"Marker 2", none, ms(12500), 3.0}})
            << qint64(10) << qint64(3);
        // With neither a start kind nor a start text the first row is taken: 4000 - 1000 ms gives
        // 3 s.
        QTest::newRow("row 0 when there is no start at all")
            << rows({{"Marker 1", marker, ms(1000)}, {"Marker 2", marker, ms(4000), 2.0}})
            << qint64(3) << qint64(2);

        // Running time from timestamps: fraction dropped, never negative.
        QTest::newRow("final 500 ms before start")
            << rows({{"Start", start, ms(0)}, {"Marker 1", marker, ms(-500), 0.0}}) << qint64(0)
            << qint64(0);
        // 1999 ms is one whole second, since the fraction is cut off and not rounded.
        QTest::newRow("final 1999 ms after start")
            << rows({{"Start", start, ms(0)}, {"Marker 1", marker, ms(1999), 0.0}}) << qint64(1)
            << qint64(0);

        // Running time from clock texts when a timestamp is missing.
        QTest::newRow("clock texts across midnight")
            << rows({{"Start", start, none, 0.0, none, "23:50:00"},
                     {"Stop", stop, none, 0.0, none, "00:10:05"}})
            << qint64(1205) << qint64(0);
        // Equal texts mean 0 and not a full day, although a smaller end text means that midnight
        // was passed: 23:50:00 to 00:10:05 is 600 + 605 = 1205 s. The last row has a timestamp
        // here, but one alone is of no use.
        QTest::newRow("equal clock texts") << rows({{"Start", start, none, 0.0, none, "20:00:00"},
                                                    {"Stop", stop, ms(0), 0.0, none, "20:00:00"}})
                                           << qint64(0) << qint64(0);
        // Digits held as text are not a timestamp, so both ends fall back to the clock texts and
        // give 60 s.
        QTest::newRow("timestamp of the wrong type falls back to clock texts")
            << rows({{"Start", start, QStringLiteral("1712345000000"), 0.0, none, "20:00:00"},
                     {"Stop", stop, ms(99000), 0.0, none, "20:01:00"}})
            << qint64(60) << qint64(0);
        QTest::newRow("unreadable clock text gives 0")
            << rows({{"Start", start, none, 0.0, none, "20:00:00"},
                     {"Stop", stop, none, 0.0, none, "later"}})
            << qint64(0) << qint64(0);

        // Playing time.
        QTest::newRow("final total playing seconds win")
            << rows({{"Start", start, ms(0), 0.0},
                     {"Stop", stop, ms(10000), 10.0},
                     {"Marker 1", marker, ms(20000), 3725.9}})
            << qint64(20) << qint64(3725);
        // The total may be held as an integer as well as a double.
        QTest::newRow("final total playing held as an integer")
            << rows({{"Start", start, ms(0), 0.0}, {"Stop", stop, ms(1000), QVariant(61)}})
            << qint64(1) << qint64(61);
        // The segments are 60.7 s and 30.5 s, the second still open and closed by the last row.
        // Their sum of 91.2 gives 91, whereas cutting the fraction of each segment first would
        // give 90.
        QTest::newRow("reconstructed from the transport rows")
            << rows({{"Start", start, ms(0)},
                     {"Stop", stop, ms(60700)},
                     {"Resume", resume, ms(100000)},
                     {"Marker 1", marker, ms(130500)}})
            << qint64(130) << qint64(91);
        // Segments 0 to 10 s and 20 to 25 s add up to 15, while running time covers the whole 25
        // s.
        QTest::newRow("a reset closes a segment and a second start opens one")
            << rows({{"Start", start, ms(0)},
                     {"Reset", reset, ms(10000)},
                     {"Start", start, ms(20000)},
                     {"Stop", stop, ms(25000)}})
            << qint64(25) << qint64(15);
        // The Stop without a timestamp leaves its segment without a length, so the sum of segments
        // is given up. The last row's timer seconds come next, 42.9 cut to 42, ahead of its timer
        // text of 540 s.
        QTest::newRow("abandoned reconstruction uses the final timer seconds")
            << rows({{"Start", start, ms(0)},
                     {"Stop", stop, none},
                     {"Resume", resume, ms(100000)},
                     {"Marker 1", marker, ms(130500), none, 42.9, "", "00:09:00"}})
            << qint64(130) << qint64(42);
        // Without timer seconds the timer text is parsed: 00:01:05 is 65 s.
        QTest::newRow("abandoned reconstruction, then the final timer text")
            << rows({{"Start", start, ms(0)},
                     {"Stop", stop, none},
                     {"Resume", resume, ms(100000)},
                     {"Marker 1", marker, ms(130500), none, none, "", "00:01:05"}})
            << qint64(130) << qint64(65);
        // The open segment has no end, and "soon" is no time, so nothing is left but 0.
        QTest::newRow("open segment and no final timestamp, no timer text")
            << rows({{"Start", start, ms(0)}, {"Marker 1", marker, none, none, none, "", "soon"}})
            << qint64(0) << qint64(0);
        // Unlike a Stop without a timestamp, a Start without one does not end the reconstruction.
        // It opens nothing, the first Stop closes nothing, and Resume to Stop gives 30 s. Running
        // time is 0, as the start row has neither a timestamp nor a clock text.
        QTest::newRow("start without a timestamp is passed over")
            << rows({{"Start", start, none},
                     {"Stop", stop, ms(5000)},
                     {"Resume", resume, ms(10000)},
                     {"Stop", stop, ms(40000)}})
            << qint64(0) << qint64(30);
        QTest::newRow("a segment ending before it started counts 0")
            << rows({{"Start", start, ms(10000)}, {"Stop", stop, ms(0)}}) << qint64(0) << qint64(0);
        // No transport row means no segment, so playing time stays 0 while running time is 9 s.
        QTest::newRow("markers only")
            << rows({{"Marker 1", marker, ms(0)}, {"Marker 2", marker, ms(9000)}}) << qint64(9)
            << qint64(0);

        // Values no clock produces: no undefined behaviour, sane results.
        QTest::newRow("64-bit timestamps at their limits")
            << rows({{"Start", start, QVariant::fromValue(std::numeric_limits<qint64>::min())},
                     {"Stop", stop, QVariant::fromValue(std::numeric_limits<qint64>::max())}})
            << qint64(18446744073709552) << qint64(18446744073709552);
        // The distance is 2^64 - 1 ms here and in the case before, which a signed 64-bit
        // subtraction could not hold. The exact quotient is 18446744073709551.615. Doubles of this
        // size lie 4 apart, so the expected figure is the nearest double and not the truncated
        // integer.
        QTest::newRow("unsigned timestamp beyond the signed range")
            << rows({{"Start", start, QVariant::fromValue(quint64(0))},
                     {"Stop", stop, QVariant::fromValue(std::numeric_limits<quint64>::max())}})
            << qint64(18446744073709552) << qint64(18446744073709552);
        // An infinite total has no integer value, so the result stops at the largest qint64.
        QTest::newRow("infinite total playing saturates")
            << rows({{"Start", start, ms(0), std::numeric_limits<double>::infinity()}}) << qint64(0)
            << std::numeric_limits<qint64>::max();
        // NaN has the type of a number but gives no usable time or total. Without clock or timer
        // texts both totals end at 0.
        QTest::newRow("NaN everywhere")
            << rows({{"Start", start, std::nan(""), std::nan("")},
                     {"Stop", stop, std::nan(""), std::nan(""), std::nan("")}})
            << qint64(0) << qint64(0);
    }

    void totals()
    {
        QFETCH(EventRecords, log);
        QFETCH(qint64, running);
        QFETCH(qint64, playing);
        const ShowTotals totals = calculate_export_totals(log);
        QCOMPARE(totals.running_seconds, running);
        QCOMPARE(totals.playing_seconds, playing);
    }

    // The live view's totals read the start row and the last one alone when
    // the last row carries its playing total; they must be the export's.
    void totals_from_the_ends_agree_data() { totals_data(); }
    void totals_from_the_ends_agree()
    {
        QFETCH(EventRecords, log);
        // An empty log has no start row, and back() on it would be undefined behaviour.
        if (log.empty())
            return;
        // The rows are handed over as a size and an accessor. The spelled-out return type keeps
        // the lambda from copying each record.
        const std::size_t start = show_start_row(
            log.size(), [&log](std::size_t i) -> const EventRecord & { return log[i]; });
        const auto from_ends = totals_from_ends(log[start], log.back());
        const bool last_has_total = is_numeric_field(log.back().total_playing_seconds);
        QCOMPARE(from_ends.has_value(), last_has_total);
        if (from_ends)
            QCOMPARE(*from_ends, calculate_export_totals(log));
    }

    // Rows may lack their Event cell: such rows carry no hidden fields and no
    // event text, but their clock texts still count.
    void rows_without_event_cell()
    {
        // The last row carries 99.0 in both seconds fields and a timer text of 420 s, so reading
        // any of them would show in the result.
        EventRecords log = rows({{"Start", start, ms(0), none, none, "20:00:00"},
                                 {"Stop", stop, ms(30000), none, none, "20:00:30"},
                                 {"Start", start, ms(60000), 99.0, 99.0, "20:02:00", "00:07:00"}});
        // The last row's cell is gone: its hidden fields must not be read.
        log.back().has_event_cell = false;
        // Running: start row 0 has a timestamp, the final row has none that
        // counts, so the clock texts give 120 s. Playing: the segment 0..30 s
        // closes; nothing is open at the end; 30 s.
        QCOMPARE(calculate_export_totals(log), (ShowTotals{120, 30}));

        // A row without its cell is not the start row, even by its text.
        log = rows({{"Start", none, ms(0)}, {"Marker", none, ms(5000)}});
        // The timestamps lie 5 s apart and the clock texts 7 s. Getting 7 shows that the timestamp
        // of the row without its cell was not read.
        log.front().has_event_cell = false;
        log.front().clock_time = QStringLiteral("10:00:00");
        log.back().clock_time = QStringLiteral("10:00:07");
        QCOMPARE(calculate_export_totals(log).running_seconds, 7);
    }

    void hms_to_seconds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<std::int64_t>>("seconds");
        // An empty optional, the expected result for texts that are refused.
        const std::optional<std::int64_t> invalid;
        // 1 * 3600 + 2 * 60 + 3 = 3723. Hours need no leading zero.
        QTest::newRow("plain") << "1:02:03" << std::optional<std::int64_t>(3723);
        QTest::newRow("space in front") << " 1:02:03" << std::optional<std::int64_t>(3723);
        QTest::newRow("spaces around each part")
            << " 01 : 02 : 03 " << std::optional<std::int64_t>(3723);
        QTest::newRow("leading plus") << "+1:02:03" << std::optional<std::int64_t>(3723);
        QTest::newRow("100 hours") << "100:00:00" << std::optional<std::int64_t>(360000);
        // The longest text format_elapsed writes for a huge time must parse back to the same
        // number of seconds.
        QTest::newRow("format_elapsed maximum")
            << format_elapsed(1e300) << std::optional<std::int64_t>(whole_seconds(1e300));
        // Minutes and seconds must stay below 60, while hours are bounded only by what the 64-bit
        // result can hold.
        QTest::newRow("60 minutes") << "00:60:00" << invalid;
        QTest::newRow("60 seconds") << "00:00:60" << invalid;
        QTest::newRow("two parts") << "12:00" << invalid;
        QTest::newRow("four parts") << "1:00:00:00" << invalid;
        QTest::newRow("negative hours") << "-1:00:00" << invalid;
        QTest::newRow("letters") << "a:b:c" << invalid;
        QTest::newRow("empty part") << "1::00" << invalid;
        QTest::newRow("fraction") << "00:00:01.5" << invalid;
        QTest::newRow("empty") << "" << invalid;
        QTest::newRow("hours past 64 bits") << "99999999999999999999:00:00" << invalid;
        // 2562047788015215 * 3600 + 30 * 60 + 8 = 2^63, one more than a signed 64-bit integer
        // holds. The hours alone still fit, so the additions need the overflow check too.
        QTest::newRow("one second past the 64-bit limit") << "2562047788015215:30:08" << invalid;
    }

    void hms_to_seconds()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<std::int64_t>, seconds);
        // The qualification is needed because this slot has the same name and hides the function
        // under test.
        QCOMPARE(corvane::hms_to_seconds(text), seconds);
    }
};

CORVANE_TEST_MAIN_CORE(TestShowTotals)
#include "test_show_totals.moc"
