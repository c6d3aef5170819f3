/*
 * Runs the cue rules against tables of inputs: when markers may be made, what a cue received from
 * one of two sources turns into, and how a log's rows are summed up afterwards. A slot ending in
 * _data fills a table, and Qt Test then calls the slot of the same name once per row, where QFETCH
 * reads the cells by column name and type. An expected marker is plain text, so the slots compare
 * presence first and only then look inside. No state passes from one row to the next.
 */
#include "show/cue_rules.h"

#include "support/test_env.h"

using namespace corvane;

// Lets a table column hold EventRecords, since QTest keeps its cells by meta-type. The macro
// specialises a Qt template, so it stands at global scope and names the type in full.
Q_DECLARE_METATYPE(corvane::EventRecords)

namespace {

constexpr qint64 T = 1712345000000; // some wall-clock instant, in ms

// Source, timestamp and external id are taken as QVariant so that a row can carry a missing value,
// a text or a bool where a number is expected. Fields not named here keep their defaults.
EventRecord cue_row(const QString &name, const QVariant &source, const QVariant &timestamp,
                    const QVariant &external = {})
{
    EventRecord record;
    record.event = name;
    record.event_source = source;
    record.event_timestamp_ms = timestamp;
    record.external_id = external;
    return record;
}

} // namespace

class TestCueRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void markers_allowed_data()
    {
        // The table is the whole truth table: markers are refused only when they are limited to a
        // running show and the show is stopped.
        QTest::addColumn<bool>("running_only");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("running only, stopped") << true << false << false;
        QTest::newRow("running only, running") << true << true << true;
        QTest::newRow("always, stopped") << false << false << true;
        QTest::newRow("always, running") << false << true << true;
    }
    void markers_allowed()
    {
        QFETCH(bool, running_only);
        QFETCH(bool, running);
        QFETCH(bool, allowed);
        QCOMPARE(cue_markers_allowed(running_only, running), allowed);
    }

    void qlab_go_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("cue");
        QTest::addColumn<QString>("marker"); // empty: none

        const QString workspace = QStringLiteral("10.0.0.7");
        QTest::newRow("cue") << true << true << workspace << "12"
                             << "12";
        // Cue numbers stay text: surrounding spaces and tabs go, and "4.5" is kept as written.
        QTest::newRow("trimmed") << true << true << workspace << "  4.5\t"
                                 << "4.5";
        QTest::newRow("off") << false << true << workspace << "12"
                             << "";
        QTest::newRow("other sender") << true << true << "10.0.0.8"
                                      << "12"
                                      << "";
        QTest::newRow("not allowed") << true << false << workspace << "12"
                                     << "";
        // Three spaces trim to nothing, so this counts as an empty cue and makes no marker.
        QTest::newRow("blank cue") << true << true << workspace << "   "
                                   << "";
        QTest::newRow("empty cue") << true << true << workspace << ""
                                   << "";
    }
    void qlab_go()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, allowed);
        QFETCH(QString, sender);
        QFETCH(QString, cue);
        QFETCH(QString, marker);
        // The configured address equals the workspace address of the table, so only the "other
        // sender" row fails the sender check.
        const auto made =
            qlab_cue_marker(CueInput{enabled, QStringLiteral("10.0.0.7")}, allowed, sender, cue);
        // A failed QCOMPARE leaves the slot at once, so past this line a marker is present exactly
        // when one was expected.
        QCOMPARE(made.has_value(), !marker.isEmpty());
        if (made) {
            QCOMPARE(made->source, QStringLiteral("qlab"));
            QCOMPARE(made->external_id, marker);
        }
    }

    void eos_cue_fire_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("with_list");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("cue");
        // Whether the cue came from the configured desk is reported apart from the marker: an
        // enabled input and a matching sender are enough, even if no marker follows.
        QTest::addColumn<bool>("heard");
        QTest::addColumn<QString>("marker"); // empty: none

        const QString desk = QStringLiteral("10.0.0.5");
        // The list "1" is given but with_list is off, so the marker is "7" and not "1/7".
        QTest::newRow("cue") << true << false << true << desk << "1"
                             << "7" << true << "7";
        // List and cue are trimmed separately before they are joined: " 2 " and " 7 " give "2/7".
        QTest::newRow("with list") << true << true << true << desk << " 2 "
                                   << " 7 " << true << "2/7";
        // A list that trims to nothing drops the slash as well, leaving "7".
        QTest::newRow("with empty list") << true << true << true << desk << " "
                                         << "7" << true << "7";
        QTest::newRow("not allowed: heard, no marker") << true << false << false << desk << "1"
                                                       << "7" << true << "";
        QTest::newRow("blank cue: heard, no marker") << true << true << true << desk << "1"
                                                     << "  " << true << "";
        QTest::newRow("other sender") << true << false << true << "10.0.0.6"
                                      << "1"
                                      << "7" << false << "";
        QTest::newRow("off") << false << false << true << desk << "1"
                             << "7" << false << "";
    }
    void eos_cue_fire()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, with_list);
        QFETCH(bool, allowed);
        QFETCH(QString, sender);
        QFETCH(QString, list);
        QFETCH(QString, cue);
        QFETCH(bool, heard);
        QFETCH(QString, marker);
        // The namespace must be spelled out: inside the class the bare name finds this slot, which
        // takes no arguments, and the call would not compile.
        const EosCueFire fire = corvane::eos_cue_fire(CueInput{enabled, QStringLiteral("10.0.0.5")},
                                                      with_list, allowed, sender, list, cue);
        QCOMPARE(fire.from_console, heard);
        QCOMPARE(fire.marker.has_value(), !marker.isEmpty());
        if (fire.marker) {
            QCOMPARE(fire.marker->source, QStringLiteral("eos"));
            QCOMPARE(fire.marker->external_id, marker);
        }
    }

    void diagnostics_data()
    {
        QTest::addColumn<EventRecords>("rows");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QVariant>("last_epoch"); // invalid: none
        QTest::addColumn<QString>("last_id");
        QTest::addColumn<QString>("last_source");

        const QVariant ms = QVariant::fromValue<qlonglong>(T);
        const QVariant later = QVariant::fromValue<qlonglong>(T + 2500);
        const QString q = QStringLiteral("qlab");
        const QString e = QStringLiteral("eos");

        QTest::newRow("empty log") << EventRecords{} << qint64(0) << QVariant() << ""
                                   << "";
        // Only rows from the two cue sources count. A row with no source at all, like the last
        // one, is left out too.
        QTest::newRow("manual and osc rows do not count")
            << EventRecords{cue_row("Marker 1", QStringLiteral("manual"), ms),
                            cue_row("Marker 2", QStringLiteral("osc"), ms),
                            cue_row("Start", {}, ms)}
            << qint64(0) << QVariant() << ""
            << "";
        // The later row comes first on purpose. T + 2500 ms is expected in seconds, as
        // 1712345002.5.
        QTest::newRow("latest by timestamp, not by position")
            << EventRecords{cue_row("5", q, later, QStringLiteral("5")),
                            cue_row("1/9", e, ms, QStringLiteral("1/9"))}
            << qint64(2) << QVariant(double(T + 2500) / 1000.0) << "5"
            << "qlab";
        // Both rows share one timestamp, so the comparison has to accept an equal value for the
        // second row to replace the first.
        QTest::newRow("a later row wins a tie")
            << EventRecords{cue_row("5", q, ms, QStringLiteral("5")),
                            cue_row("9", e, ms, QStringLiteral("9"))}
            << qint64(2) << QVariant(double(T) / 1000.0) << "9"
            << "eos";
        QTest::newRow("source compared without case, reported lower case")
            << EventRecords{cue_row("3", QStringLiteral("QLab"), ms, QStringLiteral("3"))}
            << qint64(1) << QVariant(double(T) / 1000.0) << "3"
            << "qlab";
        // The first row has a null text as its id and the second no id at all. Both count, and the
        // second, being the later, shows the fallback to the event name.
        QTest::newRow("no external id: the row's name")
            << EventRecords{cue_row("Renamed", q, ms, QString()), cue_row("Also renamed", e, later)}
            << qint64(2) << QVariant(double(T + 2500) / 1000.0) << "Also renamed"
            << "eos";
        // The text and the bool add to the count of 3, but the first row stays the latest although
        // it comes before them.
        QTest::newRow("timestamp not a number: counted, never the latest")
            << EventRecords{cue_row("4", q, ms, QStringLiteral("4")),
                            cue_row("5", q, QStringLiteral("later"), QStringLiteral("5")),
                            cue_row("6", q, true, QStringLiteral("6"))}
            << qint64(3) << QVariant(double(T) / 1000.0) << "4"
            << "qlab";
        QTest::newRow("timestamp as a double")
            << EventRecords{cue_row("7", e, double(T) + 0.5, QStringLiteral("7"))} << qint64(1)
            << QVariant((double(T) + 0.5) / 1000.0) << "7"
            << "eos";
        // Source and timestamp are good, so the missing Event cell alone keeps this row out of the
        // count.
        EventRecord no_cell = cue_row("", q, ms, QStringLiteral("8"));
        no_cell.has_event_cell = false;
        QTest::newRow("a row without an Event cell is skipped")
            << EventRecords{no_cell} << qint64(0) << QVariant() << ""
            << "";
    }
    void diagnostics()
    {
        QFETCH(EventRecords, rows);
        QFETCH(qint64, count);
        QFETCH(QVariant, last_epoch);
        QFETCH(QString, last_id);
        QFETCH(QString, last_source);
        const CueDiagnostics found = cue_diagnostics(rows);
        QCOMPARE(found.count, count);
        QCOMPARE(found.last_epoch.has_value(), last_epoch.isValid());
        // QCOMPARE on doubles tolerates about one part in 10^12, close to 2 ms for values of this
        // size, so expected times that must be told apart need a wider gap, such as the 2500 ms
        // above.
        if (found.last_epoch)
            QCOMPARE(*found.last_epoch, last_epoch.toDouble());
        QCOMPARE(found.last_id, last_id);
        QCOMPARE(found.last_source, last_source);
    }
};

// The class is defined in a source file, so the moc output has to be included after it; without
// that the code behind Q_OBJECT would be missing at link time.
CORVANE_TEST_MAIN_CORE(TestCueRules)
#include "test_cue_rules.moc"
