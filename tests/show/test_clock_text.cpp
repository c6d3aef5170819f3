// Clock texts and event source labels.

#include "show/clock_text.h"
#include "show/event_source.h"
#include "show/marker_rules.h"
#include "support/test_env.h"

#include <limits>

using namespace corvane;

// Checks clock texts, event source labels and marker numbers against fixed expectations. Qt Test
// runs a slot once for each row added by its partner with the _data suffix, and the column names
// there must match the names given to QFETCH. The wall clock check has no table: it feeds a series
// of readings to one object, because the text which that object keeps between calls is what is
// under test.
class TestClockText : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void format_elapsed_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << "00:00:00";
        QTest::newRow("truncates") << 59.999 << "00:00:59";
        QTest::newRow("past a day") << 90061.5 << "25:01:01";
        // The fraction is dropped, not rounded: 359999 seconds are 99:59:59, while rounding up
        // would already give the 100:00:00 of the next row.
        QTest::newRow("last two-digit hour") << 359999.9 << "99:59:59";
        QTest::newRow("hundred hours") << 360000.0 << "100:00:00";
        QTest::newRow("negative") << -3.0 << "00:00:00";
        QTest::newRow("tiny negative") << -0.4 << "00:00:00";
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << "00:00:00";
        QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity() << "00:00:00";
        // Infinity is capped at the largest 64-bit count, 9223372036854775807 seconds:
        // 2562047788015215 hours use up 9223372036854774000 of them, and the 1807 left over read
        // 30:07.
        QTest::newRow("infinity") << std::numeric_limits<double>::infinity()
                                  << "2562047788015215:30:07";
        QTest::newRow("huge") << 1e300 << "2562047788015215:30:07";
    }
    void format_elapsed()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        // The namespace is needed because the slot has the same name and would hide the free
        // function.
        QCOMPARE(corvane::format_elapsed(seconds), text);
    }

    // The kept text must change exactly at each second boundary, before the
    // epoch as well, and always read what formatting afresh reads.
    void wall_clock_text_follows_the_second()
    {
        // The order matters: readings repeat, jump back and cross zero, so a text kept too long
        // shows up. Seconds must be rounded down, not towards zero: -1000 lies in second -1 and
        // -1001 in second -2, but truncating division puts both in -1 and would keep the old text.
        const QList<qint64> readings = {0,
                                        1,
                                        999,
                                        1000,
                                        1000,
                                        1999,
                                        2000,
                                        -1,
                                        -999,
                                        -1000,
                                        -1001,
                                        -2000,
                                        59999,
                                        60000,
                                        59999,
                                        86399999,
                                        86400000,
                                        1765738800123LL,
                                        1765738800999LL,
                                        1765738801000LL};
        WallClockText clock;
        for (const qint64 ms : readings) {
            const QString fresh = wall_clock_text(QDateTime::fromMSecsSinceEpoch(ms));
            QVERIFY2(clock.text(ms) == fresh, qPrintable(QString::number(ms)));
        }
    }

    void source_display_data()
    {
        QTest::addColumn<QVariant>("key");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("colour");
        QTest::newRow("manual") << QVariant("manual") << "MANUAL"
                                << "#8fd9a8";
        QTest::newRow("osc") << QVariant("osc") << "OSC"
                             << "#8ebcff";
        QTest::newRow("mixed case") << QVariant("QLab") << "QLAB"
                                    << "#d7a4ff";
        QTest::newRow("upper case") << QVariant("EOS") << "EOS"
                                    << "#f0c66d";
        QTest::newRow("none") << QVariant() << ""
                              << "";
        QTest::newRow("empty") << QVariant("") << ""
                               << "";
        QTest::newRow("unknown") << QVariant("midi") << ""
                                 << "";
        // Case is ignored in a key but spaces are not trimmed, so this one finds no label.
        QTest::newRow("padded is unknown") << QVariant(" osc") << ""
                                           << "";
    }
    void source_display()
    {
        QFETCH(QVariant, key);
        QFETCH(QString, label);
        QFETCH(QString, colour);
        const auto display = event_source_display(key);
        // An empty label in the table stands for a key that must give no result at all.
        QCOMPARE(display.has_value(), !label.isEmpty());
        if (display) {
            QCOMPARE(display->label, label);
            QCOMPARE(display->colour, colour);
        }
    }

    void next_marker_id_data()
    {
        QTest::addColumn<QList<qlonglong>>("used");
        QTest::addColumn<qlonglong>("start_after"); // -1: none
        QTest::addColumn<qlonglong>("expected");
        const qlonglong top = std::numeric_limits<qint64>::max();
        QTest::newRow("empty") << QList<qlonglong>{} << -1LL << 1LL;
        QTest::newRow("gap") << QList<qlonglong>{1, 2, 4} << -1LL << 3LL;
        QTest::newRow("after taken run") << QList<qlonglong>{1, 2, 3, 5} << 2LL << 4LL;
        // The search begins just above the given number, so 11 is expected although 4 is free.
        QTest::newRow("after") << QList<qlonglong>{1, 2, 3} << 10LL << 11LL;
        // Nothing lies above the largest number, so the search starts again at 1, which is taken,
        // and ends at 2.
        QTest::newRow("after the largest") << QList<qlonglong>{1, top} << top << 2LL;
        QTest::newRow("run up to the largest") << QList<qlonglong>{top - 1, top} << top - 2 << 1LL;
    }
    void next_marker_id()
    {
        QFETCH(QList<qlonglong>, used);
        QFETCH(qlonglong, start_after);
        QFETCH(qlonglong, expected);
        MarkerIdSet set(used.begin(), used.end());
        const auto after =
            start_after < 0 ? std::nullopt : std::optional<std::int64_t>(start_after);
        QCOMPARE(qlonglong(corvane::next_marker_id(set, after)), expected);
    }
};

CORVANE_TEST_MAIN_CORE(TestClockText)
#include "test_clock_text.moc"
