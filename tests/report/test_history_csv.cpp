// The whole show history as CSV, by its exact bytes: the export's rules
// (byte-order mark, quoting only where needed, CR LF), oldest first, the
// lengths of each act and interval by number.

#include "report/history_csv.h"
#include "report/performance_report.h"
#include "support/kept_shows.h"
#include "support/test_env.h"

using namespace corvane;
using namespace corvane::test;

class TestHistoryCsv : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void three_performances()
    {
        std::vector<StoredPerformance> run = {
            kept_show(1, {evening_ms(0), {3600, 2400}, {1200}}),
            kept_show(2, {evening_ms(1, 19, 34), {3725, 2530}, {1210}}),
            // A one-act evening (a gala): its Interval 1 and Act 2 stay empty.
            kept_show(3, {evening_ms(2, 20, 0), {5400}, {}})};
        run[2].details.title = QStringLiteral("Gala, \"one night\"");
        run[2].details.number = 3;
        run[2].details.kind = QStringLiteral("gala");
        run[2].details.rehearsal = true;
        // The house opened and was cleared before the second.
        const auto front_of_house_row = [](const QString &name, std::int64_t at_ms) {
            EventRecord row;
            row.event = name;
            row.clock_time = wall_clock_text(QDateTime::fromMSecsSinceEpoch(at_ms));
            row.timer_time = QStringLiteral("00:00:00");
            row.event_kind = QStringLiteral("marker");
            row.event_timestamp_ms = QVariant::fromValue<qint64>(at_ms);
            return row;
        };
        auto &second = run[1].performance.rows;
        second.insert(second.begin(),
                      {front_of_house_row(QStringLiteral("house OPEN "), evening_ms(1, 19, 0)),
                       front_of_house_row(QStringLiteral("House clear"), evening_ms(1, 19, 31))});
        // The second was played to a plan: each length against it.
        run[1].performance.plan = KeptPlan{{{QStringLiteral("Act 1"), false, 3600},
                                            {QStringLiteral("Interval"), true, 1200},
                                            {QStringLiteral("Act 2"), false, 2400}},
                                           std::nullopt};
        HistorySettings settings;
        settings.curtain_time = QTime(19, 30);
        const QByteArray csv = history_csv(make_history_overview(run, settings));
        const QByteArray expected =
            "\xEF\xBB\xBF"
            "Date,Curtain Up,Late Start,Acts,Intervals,Total Running Time,Total Playing Time,"
            "Curtain Down,Late Start (s),Holds,Hold Time,Title,Performance,Kind,In Medians,"
            "Planned Down,Down Against Plan (s),House Open,Clearance,Act 1,Interval 1,Act 2,"
            "Act 1 Planned,Act 1 Against Plan (s),Interval 1 Planned,"
            "Interval 1 Against Plan (s),Act 2 Planned,Act 2 Against Plan (s)\r\n"
            "Tue 2026-12-01,19:30:00,up on time,2,1,02:00:00,01:40:00,21:30:00,0,0,00:00:00,,,,"
            "yes,,,,,01:00:00,00:20:00,00:40:00,,,,,,\r\n"
            "Wed 2026-12-02,19:34:00,up 4 min late,2,1,02:04:25,01:44:15,21:38:25,240,0,"
            "00:00:00,,,,yes,21:30:00,505,19:00:00,19:31:00,01:02:05,00:20:10,00:42:10,01:00:00,"
            "125,00:20:00,10,"
            "00:40:00,130\r\n"
            "Thu 2026-12-03,20:00:00,up 30 min late,1,0,01:30:00,01:30:00,21:30:00,1800,0,"
            "00:00:00,\"Gala, \"\"one night\"\"\",3,gala,no,,,,,01:30:00,,,,,,,,\r\n";
        // Line by line first, to name the line that differs.
        QCOMPARE(QString::fromUtf8(csv).split(QStringLiteral("\r\n")),
                 QString::fromUtf8(expected).split(QStringLiteral("\r\n")));
        QCOMPARE(csv, expected);
    }

    // One performance, cleared while its stopwatch ran, with a note logged
    // after: the window's overview, the CSV and the PDF's page give the same
    // running and playing time, the last act ending at the clear.
    void the_same_figures_in_the_csv_and_the_report()
    {
        StoredPerformance show = kept_show(1, {evening_ms(0), {3600, 2400}, {1200}});
        show.performance.rows.pop_back(); // no Stop: still running
        show.performance.stopwatch_running = true;
        show.performance.kept_at_ms = evening_ms(0) + (3600 + 1200 + 2400) * 1000 + 250;
        const HistoryOverview overview = make_history_overview({show}, {});
        const HistoryPerformance &shown = overview.performances[0];
        QCOMPARE(shown.running_text, QStringLiteral("02:00:00"));
        QCOMPARE(shown.acts[1].text, QStringLiteral("00:40:00"));
        const QByteArray csv = history_csv(overview);
        QVERIFY(csv.contains(",02:00:00,01:40:00,21:30:00,"));
        QVERIFY(csv.endsWith(",01:00:00,00:20:00,00:40:00,,,,,,\r\n"));
        const PerformanceReport report = performance_report(show, {}, evening_ms(1));
        QVERIFY(report.html.contains(QStringLiteral("Total running time</td><td "
                                                    "class=\"value\">02:00:00")));
        QVERIFY(report.html.contains(QStringLiteral("Total playing time</td><td "
                                                    "class=\"value\">01:40:00")));
        QVERIFY(report.html.contains(QStringLiteral("(stopped by the clear)")));
    }

    void empty_history()
    {
        QCOMPARE(history_csv(HistoryOverview{}),
                 QByteArray("\xEF\xBB\xBF"
                            "Date,Curtain Up,Late Start,Acts,Intervals,Total Running Time,"
                            "Total Playing Time,Curtain Down,Late Start (s),Holds,Hold Time,"
                            "Title,Performance,Kind,In Medians,Planned Down,"
                            "Down Against Plan (s),House Open,Clearance\r\n"));
    }

    void file_name()
    {
        QCOMPARE(history_csv_file_name(QDateTime(QDate(2026, 12, 3), QTime(22, 41, 5))),
                 QStringLiteral("Corvane_History_2026-12-03_22-41-05.csv"));
    }
};

CORVANE_TEST_MAIN_CORE(TestHistoryCsv)

#include "test_history_csv.moc"
