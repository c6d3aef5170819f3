// One performance's show report as a PDF: the file is a PDF, and its text
// (read back by poppler's pdftotext, the reference reader) holds Corvane's
// name, the curtain, the lateness, every act and interval with its up, down
// and length, the hold, the markers, the reset and the totals, with the
// operator's names shown as text, never as markup.

#include "report/performance_report.h"
#include "show/clock_text.h"
#include "show/show_totals.h"
#include "support/kept_shows.h"
#include "support/test_env.h"

#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace corvane;
using namespace corvane::test;

namespace {

// Clock text and timestamp come from the same local time on 2026-12-05, so they cannot disagree.
// The timer value also serves as the playing total, which is right as long as the timer has not
// been reset.
EventRecord row(const QString &name, const QString &kind, const QTime &at, double timer)
{
    EventRecord record;
    record.event = name;
    record.clock_time = at.toString(QStringLiteral("HH:mm:ss"));
    record.timer_time = format_elapsed(timer);
    record.event_kind = kind;
    record.event_timestamp_ms =
        QVariant::fromValue<qint64>(QDateTime(QDate(2026, 12, 5), at).toMSecsSinceEpoch());
    record.timer_seconds = timer;
    record.total_playing_seconds = timer;
    return record;
}

EventRecord marker(const QString &name, const QTime &at, double timer)
{
    EventRecord record = row(name, QStringLiteral("marker"), at, timer);
    record.source = QStringLiteral("OSC");
    record.event_source = QStringLiteral("osc");
    return record;
}

// A Saturday evening: up two minutes late under a renamed first act, a
// 90-second hold in it, a 20-minute interval, markers in both acts, and a
// reset after the curtain came down.
StoredPerformance saturday()
{
    StoredPerformance stored;
    // The timer follows the clock except between a stop and its resume: 1080 s at 19:50, the same
    // at 19:51:30, then 2430 s more to reach 3510 at 20:32. Act 2 adds 2280 s, which makes 5790.
    // Hold and interval are logged with the same two kinds, so only their lengths, 90 s and 20
    // minutes, set them apart here. Changing one time means working out the later timers and the
    // expected texts again.
    stored.performance.rows = {
        row(QStringLiteral("<i>\"Prologue\"</i> & co"), QStringLiteral("start"), QTime(19, 32),
            0.0),
        marker(QStringLiteral("Scene 2"), QTime(19, 40), 480.0),
        row(QStringLiteral("Stop"), QStringLiteral("stop"), QTime(19, 50), 1080.0),
        row(QStringLiteral("Resume"), QStringLiteral("resume"), QTime(19, 51, 30), 1080.0),
        row(QStringLiteral("Stop"), QStringLiteral("stop"), QTime(20, 32), 3510.0),
        row(QStringLiteral("Resume"), QStringLiteral("resume"), QTime(20, 52), 3510.0),
        marker(QStringLiteral("<b>Fight</b> call"), QTime(21, 5, 15), 4305.0),
        row(QStringLiteral("Stop"), QStringLiteral("stop"), QTime(21, 30), 5790.0),
        row(QStringLiteral("Reset"), QStringLiteral("reset"), QTime(21, 30, 10), 0.0),
    };
    // row() gave the reset a playing total of 0 along with its timer; this puts back the total
    // reached at the last stop.
    stored.performance.rows.back().total_playing_seconds = 5790.0;
    stored.performance.key = QStringLiteral("saturday");
    stored.performance.kept_at_ms =
        QDateTime(QDate(2026, 12, 5), QTime(21, 45)).toMSecsSinceEpoch();
    // The summary is worked out from the performance, so the rows and the time kept must be in
    // place by now. The id comes afterwards, because this assignment replaces the whole summary.
    stored.summary = summarize(stored.performance);
    stored.summary.id = 12;
    return stored;
}

// Runs pdftotext with its output sent to standard output; -layout keeps the cells of a table row
// together on one line. A failure to start, a timeout or a bad exit code comes back as text, so
// the caller's failed search prints the reason.
QString pdf_text(const QString &path)
{
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"),
                    {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0)
        return QStringLiteral("<pdftotext failed: %1 %2>")
            .arg(pdftotext.errorString(), QString::fromUtf8(pdftotext.readAllStandardError()));
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// The dark pixels of the PDF's first page drawn by poppler's pdftoppm in
// gray at 150 dpi; -1 when it could not be drawn.
qint64 dark_pixels(const QString &pdf)
{
    const QString prefix = pdf + QStringLiteral(".page");
    QProcess pdftoppm;
    pdftoppm.start(QStringLiteral("pdftoppm"),
                   {QStringLiteral("-gray"), QStringLiteral("-r"), QStringLiteral("150"),
                    QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-singlefile"), pdf,
                    prefix});
    if (!pdftoppm.waitForFinished(30000) || pdftoppm.exitCode() != 0)
        return -1;
    const QImage page(prefix + QStringLiteral(".pgm"));
    if (page.isNull())
        return -1;
    qint64 dark = 0;
    for (int y = 0; y < page.height(); ++y) {
        for (int x = 0; x < page.width(); ++x)
            dark += qGray(page.pixel(x, y)) < 128 ? 1 : 0;
    }
    return dark;
}

} // namespace

class TestPerformanceReport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this first and skips the other tests if it fails, so a missing tool gives one
    // clear message.
    void initTestCase()
    {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty(),
                 "pdftotext (poppler-utils) is needed");
    }

    void the_pdf_holds_the_figures()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("reports/saturday.pdf"));
        HistorySettings settings;
        settings.curtain_time = QTime(19, 30);
        const StoredPerformance stored = saturday();
        const PerformanceReport report = performance_report(
            stored, settings, QDateTime(QDate(2026, 12, 6), QTime(10, 15)).toMSecsSinceEpoch());
        QCOMPARE(report.date, QStringLiteral("Sat 2026-12-05"));
        QCOMPARE(report_mail_subject(report),
                 QStringLiteral("Corvane Show Report - Sat 2026-12-05"));
        QVERIFY(!write_performance_report_pdf(path, report));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(5) == "%PDF-");

        // pdftotext keeps a line's words apart by runs of spaces: compare
        // the text with each run made one space.
        const QString text = pdf_text(path).simplified();
        const ShowTotals totals = calculate_export_totals(stored.performance.rows);
        QCOMPARE(totals.running_seconds, 7090);
        const QStringList expected = {
            QStringLiteral("CORVANE"),
            QStringLiteral("Show report"),
            QStringLiteral("Sat 2026-12-05"),
            QStringLiteral("Curtain up 19:32:00"),
            QStringLiteral("Scheduled 19:30"),
            QStringLiteral("up 2 min late"),
            QStringLiteral("Curtain down 21:30:00"),
            QStringLiteral("Holds 1, 00:01:30"),
            QStringLiteral("Acts 2"),
            QStringLiteral("Intervals 1"),
            // Curtain up to curtain down: the reset after it adds nothing.
            QStringLiteral("Total running time ") + format_elapsed(7080),
            QStringLiteral("Total playing time ") + format_elapsed(5790),
            // Act 1 under its new name, up to down, its hold inside it.
            QStringLiteral("<i>\"Prologue\"</i> & co 19:32:00 20:32:00 01:00:00"),
            QStringLiteral("Played 00:58:30, held 00:01:30"),
            QStringLiteral("Hold 19:50:00 to 19:51:30, 00:01:30"),
            QStringLiteral("Marker: Scene 2 at 19:40:00, timer 00:08:00"),
            QStringLiteral("Interval 1 20:32:00 20:52:00 00:20:00"),
            QStringLiteral("Act 2 20:52:00 21:30:00 00:38:00"),
            QStringLiteral("Marker: <b>Fight</b> call at 21:05:15, timer 01:11:45"),
            QStringLiteral("After curtain 21:30:00 21:30:10"),
            QStringLiteral("Reset at 21:30:10"),
            QStringLiteral("9 log rows · 1 reset · kept 2026-12-05 21:45 · report made 2026-12-06 "
                           "10:15 by Corvane"),
        };
        for (const QString &line : expected)
            QVERIFY2(text.contains(line),
                     qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, text)));
        // Their order on the page follows the log.
        QVERIFY(text.indexOf(QStringLiteral("Scene 2")) <
                text.indexOf(QStringLiteral("Interval 1 ")));
        QVERIFY(text.indexOf(QStringLiteral("Interval 1 ")) <
                text.indexOf(QStringLiteral("Fight")));
    }

    // Without a scheduled curtain nothing is said about lateness; an empty
    // log still gives a page that says so.
    // What the stage manager told of the performance heads the page and
    // stands beside its figures; a schedule kept with it wins over the
    // settings.
    void the_pdf_carries_the_details()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("details.pdf"));
        StoredPerformance stored = saturday();
        stored.performance.schedule = KeptSchedule{QTime(19, 32), 300};
        stored.details.title = QStringLiteral("The Tempest");
        stored.details.venue = QStringLiteral("Main House");
        stored.details.number = 14;
        stored.details.kind = QStringLiteral("matinee");
        stored.details.notes = QStringLiteral("Fly bar 12 late in the storm.");
        stored.details.act_notes = {{2, QStringLiteral("Sound cue 40 early")}};
        stored.details.hold_reasons = {{2, QStringLiteral("Patron taken ill")}};
        stored.details.left_out_of_medians = true;
        HistorySettings settings;
        settings.curtain_time = QTime(14, 30);
        const PerformanceReport report = performance_report(stored, settings, 0);
        QVERIFY(!write_performance_report_pdf(path, report));
        const QString text = pdf_text(path).simplified();
        for (const QString &line :
             {QStringLiteral("The Tempest Show report"),
              QStringLiteral("Main House · Performance 14 · matinee · Sat 2026-12-05"),
              QStringLiteral("Scheduled 19:32"), QStringLiteral("Start up on time"),
              QStringLiteral("Hold 19:50:00 to 19:51:30, 00:01:30 — Patron taken ill"),
              QStringLiteral("Note Sound cue 40 early"),
              QStringLiteral("Notes Fly bar 12 late in the storm."),
              QStringLiteral("Not counted in the run's medians."), QStringLiteral("Report by:")})
            QVERIFY2(text.contains(line),
                     qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, text)));
    }

    // Played to a plan, its clock checked: the scheduled-against-actual
    // table and the clock's line, from what was kept with it (the present
    // settings' curtain is another).
    void the_pdf_sets_the_night_against_its_plan()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("plan.pdf"));
        StoredPerformance stored = saturday();
        EventRecords &rows = stored.performance.rows;
        rows.insert(
            rows.begin(),
            {row(QStringLiteral("House open"), QStringLiteral("marker"), QTime(19, 0), 0.0),
             row(QStringLiteral("Clearance"), QStringLiteral("marker"), QTime(19, 29, 40), 0.0)});
        stored.summary = summarize(stored.performance);
        stored.performance.schedule = KeptSchedule{QTime(19, 30), 300};
        stored.performance.plan = KeptPlan{{{QStringLiteral("Act One"), false, 58 * 60},
                                            {QStringLiteral("Interval"), true, 15 * 60},
                                            {QStringLiteral("Act Two"), false, 40 * 60}},
                                           QTime(22, 30)};
        KeptClockRecord clock;
        clock.servers = QStringLiteral("10.0.0.1");
        clock.answered = {QStringLiteral("10.0.0.1")};
        clock.max_abs_offset_ms = 17.5;
        clock.server_checks = 118;
        stored.performance.clock = clock;
        HistorySettings settings;
        settings.curtain_time = QTime(14, 30);
        const PerformanceReport report = performance_report(stored, settings, 0);
        QVERIFY(!write_performance_report_pdf(path, report));
        const QString text = pdf_text(path).simplified();
        for (const QString &line :
             {QStringLiteral("House open 19:00:00 Clearance 19:29:40 Curtain up 19:32:00"),
              QStringLiteral("Scheduled against actual PLANNED ACTUAL DIFFERENCE"),
              QStringLiteral("Curtain up 19:30:00 19:32:00 +2:00"),
              QStringLiteral("Act One 00:58:00 01:00:00 +2:00"),
              QStringLiteral("Interval 00:15:00 00:20:00 +5:00"),
              QStringLiteral("Act Two 00:40:00 00:38:00 -2:00"),
              QStringLiteral("Curtain down 21:23:00 21:30:00 +7:00"),
              QStringLiteral("Curfew 22:30."),
              QStringLiteral(
                  "Clock checked against 10.0.0.1 every 60 s; within ±18 ms throughout.")})
            QVERIFY2(text.contains(line),
                     qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, text)));
        // Without a plan or a clock record, neither.
        stored.performance.plan.reset();
        stored.performance.clock.reset();
        const PerformanceReport plain = performance_report(stored, settings, 0);
        QVERIFY(!plain.html.contains(QStringLiteral("Scheduled against actual")));
        QVERIFY(!plain.html.contains(QStringLiteral("Clock ")));
    }

    // Emoji in names print as the emoji, from an emoji font with outlines
    // that the PDF embeds: a color emoji font is bitmaps, which Qt's PDF
    // draws as nothing (yet names, so that pdftotext alone would not tell).
    // So the page is also drawn by poppler, and the emoji must add ink.
    void emoji_in_names_are_printed()
    {
        QTemporaryDir folder;
        StoredPerformance stored = saturday();
        stored.performance.rows[1].event = QStringLiteral("Scene 2 \u2705 up");
        stored.details.title = QStringLiteral("The Storm \u23F0");
        const auto pdf_with_notes = [&](const QString &name, const QString &notes) {
            const QString path = folder.filePath(name + QStringLiteral(".pdf"));
            stored.details.notes = notes;
            return write_performance_report_pdf(path, performance_report(stored, {}, 0)) ? QString()
                                                                                         : path;
        };
        const QString emoji = QStringLiteral("\u2705\u23F0\u26BD\u231A\U0001F3AD").repeated(4);
        const QString with =
            pdf_with_notes(QStringLiteral("with"), QStringLiteral("Call ") + emoji);
        const QString without = pdf_with_notes(QStringLiteral("without"), QStringLiteral("Call"));
        QVERIFY(!with.isEmpty() && !without.isEmpty());
        const QString text = pdf_text(with).simplified();
        for (const QString &line :
             {QStringLiteral("Scene 2 \u2705 up"), QStringLiteral("The Storm \u23F0 Show report")})
            QVERIFY2(text.contains(line),
                     qPrintable(QStringLiteral("missing \"%1\" in:\n%2").arg(line, text)));
        // Twenty emoji in the notes at 150 dpi add some 1,900 dark pixels
        // with Symbola; drawn as nothing, a handful.
        const qint64 added = dark_pixels(with) - dark_pixels(without);
        QVERIFY2(added > 20 * 40, qPrintable(QStringLiteral("%1 dark pixels added").arg(added)));
    }

    // Without a scheduled curtain nothing is said about lateness; an empty
    // log still gives a page that says so.
    void without_schedule_or_rows()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("plain.pdf"));
        QVERIFY(!write_performance_report_pdf(path, performance_report(saturday(), {}, 0)));
        const QString text = pdf_text(path).simplified();
        QVERIFY2(text.contains(QStringLiteral("Curtain up 19:32:00")), qPrintable(text));
        // The whole page is searched, so a new label with "late" anywhere inside a word would fail
        // here too.
        QVERIFY(!text.contains(QStringLiteral("late")));
        QVERIFY(!text.contains(QStringLiteral("Scheduled")));
        QVERIFY(text.contains(QStringLiteral("Holds 1, 00:01:30")));

        StoredPerformance empty;
        // With no rows there is no curtain time to date the report by, so the date must come from
        // the time it was kept.
        empty.summary.kept_at_ms = QDateTime(QDate(2026, 12, 9), QTime(23, 0)).toMSecsSinceEpoch();
        // The path is the one used above, so the write also has to replace an existing file.
        QVERIFY(!write_performance_report_pdf(path, performance_report(empty, {}, 0)));
        const QString empty_text = pdf_text(path).simplified();
        QVERIFY2(empty_text.contains(QStringLiteral("Wed 2026-12-09")), qPrintable(empty_text));
        QVERIFY(empty_text.contains(QStringLiteral("The log holds no rows.")));
    }

    void unwritable_path_is_reported()
    {
        QTemporaryDir folder;
        // A plain file stands where the folder would have to be. Unlike missing permissions, this
        // stops the write for every user, root included.
        QFile blocker(folder.filePath(QStringLiteral("not-a-folder")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const auto error =
            write_performance_report_pdf(folder.filePath(QStringLiteral("not-a-folder/report.pdf")),
                                         performance_report(saturday(), {}, 0));
        // Checked first because the next line reads the text inside.
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("not-a-folder")), qPrintable(*error));
    }

    void names()
    {
        // The seconds are dropped, not rounded: 19:32:40 gives 19-32.
        QCOMPARE(performance_report_file_name(
                     QDateTime(QDate(2026, 12, 5), QTime(19, 32, 40)).toMSecsSinceEpoch()),
                 QStringLiteral("Corvane_ShowReport_2026-12-05_19-32.pdf"));
        QCOMPARE(with_pdf_suffix(QStringLiteral("/tmp/Saturday")),
                 QStringLiteral("/tmp/Saturday.pdf"));
        // A suffix in capitals counts as present and keeps its spelling.
        QCOMPARE(with_pdf_suffix(QStringLiteral("/tmp/Saturday.PDF")),
                 QStringLiteral("/tmp/Saturday.PDF"));
        // Another suffix is kept and added to, so no part of the chosen name is lost.
        QCOMPARE(with_pdf_suffix(QStringLiteral("/tmp/Saturday.txt")),
                 QStringLiteral("/tmp/Saturday.txt.pdf"));
    }
};

// Written out because Qt's fonts need a QGuiApplication. The isolated home is made before the
// application and so outlives it.
int main(int argc, char **argv)
{
    corvane::test::IsolatedHome home;
    QGuiApplication app(argc, argv);
    corvane::test::set_application_identity();
    TestPerformanceReport tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "test_performance_report.moc"
