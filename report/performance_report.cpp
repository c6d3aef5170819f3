/*
 * Lays out one stored performance as an HTML report and prints that HTML to an A4 PDF.
 * performance_report derives the timings once from the log rows and writes the sections from them
 * in page order: title block, facts, acts and intervals, plan comparison, notes and footer. Small
 * helpers make the table rows and expect text that is already escaped. The result is a
 * PerformanceReport, which the PDF and mail subject functions take as it is, so the page is
 * composed in one place. Writing the file is a separate last step that returns an error text on
 * failure.
 */
#include "report/performance_report.h"

#include "base/app_info.h"
#include "show/clock_record.h"
#include "show/clock_text.h"
#include "show/csv_export.h"
#include "show/history_overview.h"
#include "show/plan_comparison.h"

#include <QBuffer>
#include <QFont>
#include <QFontInfo>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QTextDocument>

namespace corvane {

namespace {

const QString DASH = QStringLiteral("—");

// An unknown length shows as a dash, while a length of zero seconds is formatted as a time.
QString length_text(const std::optional<std::int64_t> &seconds)
{
    return seconds ? format_elapsed(static_cast<double>(*seconds)) : DASH;
}

// Escapes as well as filling the gap, so its result goes straight into the HTML. Passing it
// through escaped again would show the entities as text.
QString or_dash(const QString &text)
{
    return text.isEmpty() ? DASH : escaped(text);
}

// Dashes cover two cases: no such point in the log, and a point whose clock time is empty.
QString point_clock(const std::optional<TimingPoint> &point)
{
    return point ? or_dash(point->clock_time) : DASH;
}

// One line of the stretches' table.
QString stretch_row(const QString &name, const QString &up, const QString &down,
                    const QString &length, const QString &css_class)
{
    // All five values go into one arg call, which replaces the markers in a single pass. With
    // chained calls a name containing "%2" would be filled with the next value. The arguments must
    // be HTML already.
    return QStringLiteral("<tr class=\"%5\"><td class=\"name\">%1</td><td class=\"time\">%2</td>"
                          "<td class=\"time\">%3</td><td class=\"time\">%4</td></tr>")
        .arg(name, up, down, length, css_class);
}

// A line under its act or interval: a hold, a marker, a reset.
QString detail_row(const QString &what, const QString &when)
{
    // The time cell spans the three columns that stretch_row fills with up, down and length, so
    // both kinds of row fit the same table.
    return QStringLiteral("<tr class=\"detail\"><td class=\"name\">&nbsp;&nbsp;&nbsp;&nbsp;%1</td>"
                          "<td class=\"time\" colspan=\"3\">%2</td></tr>")
        .arg(what, when);
}

QString mark_line(const TimingMark &mark)
{
    QString what;
    switch (mark.kind) {
    case TimingMark::Kind::marker:
        what = QStringLiteral("Marker: ") + or_dash(mark.name);
        break;
    case TimingMark::Kind::reset:
        what = QStringLiteral("Reset");
        break;
    case TimingMark::Kind::other:
        what = QStringLiteral("Row: ") + or_dash(mark.name);
        break;
    }
    QString when = QStringLiteral("at %1").arg(or_dash(mark.at.clock_time));
    // The timer reading is added only when the mark has one; the clock time is always shown, as a
    // dash if empty.
    if (!mark.at.timer_time.isEmpty())
        when += QStringLiteral(", timer %1").arg(escaped(mark.at.timer_time));
    return detail_row(what, when);
}

// Writes for example "20:10:00 to 20:12:00" followed by the length, and the reason after a dash if
// there is one. The reason is escaped here, so it is passed in raw.
QString hold_line(const TimingHold &hold, const QString &reason)
{
    QString when = QStringLiteral("%1 to %2, %3")
                       .arg(or_dash(hold.stopped.clock_time), or_dash(hold.resumed.clock_time),
                            length_text(hold.length_seconds));
    if (!reason.isEmpty())
        when += QStringLiteral(" — ") + escaped(reason);
    return detail_row(QStringLiteral("Hold"), when);
}

// The row classes act, interval, edge and detail are the strings that performance_report and
// detail_row put into the markup, so a rename has to be made in both places.
const char STYLE[] = R"(
body { color: #111; font-size: 10pt; }
h1 { font-size: 20pt; font-weight: 700; margin: 0; }
.brand { color: #2a7d49; font-size: 10pt; font-weight: 700; }
.subtitle { color: #555; font-size: 11pt; margin-top: 2px; }
h2 { font-size: 11pt; font-weight: 700; margin-top: 16px; margin-bottom: 4px; color: #222; }
table.stretches { border-collapse: collapse; }
table.stretches th { background-color: #e8ecea; color: #333; font-size: 8pt; font-weight: 700;
                     text-align: left; padding: 4px 8px; }
table.stretches td { padding: 3px 8px; }
tr.act td { font-weight: 700; border-top: 1px solid #bbb; }
tr.interval td { color: #444; border-top: 1px solid #bbb; }
tr.edge td { color: #666; border-top: 1px solid #bbb; }
tr.detail td { color: #555; font-size: 9pt; }
td.time { font-family: monospace; }
table.facts td { padding: 2px 12px 2px 0; }
td.label { color: #555; }
td.value { font-weight: 700; font-family: monospace; }
.late { color: #a04030; font-weight: 700; }
.footer { color: #777; font-size: 8pt; margin-top: 18px; }
.signature { margin-top: 24px; }
)";

} // namespace

// Turns the characters with a meaning in HTML into entities. Text from the log or the user's
// details must pass through here once before it joins the page.
QString escaped(const QString &text)
{
    return text.toHtmlEscaped();
}

// Builds the page as one string from top to bottom. The time of making is a parameter, not read
// from the clock here, so the caller decides what the footer says.
PerformanceReport performance_report(const StoredPerformance &performance,
                                     const HistorySettings &settings, std::int64_t made_at_ms,
                                     const FrontOfHouseNames &names)
{
    // The same options serve the timings, the Scheduled line and the plan comparison, which keeps
    // the three on one curtain time.
    const TimingOptions options = timing_options(performance.performance, settings);
    const PerformanceTimings timings = performance_timings(performance.performance.rows, options);
    PerformanceReport report;
    report.date_ms = performance_date_ms(performance, timings);
    report.date = performance_date_text(report.date_ms);
    report.title = QStringLiteral("Show report · ") + report.date;

    QString html;
    html += QStringLiteral("<html><head><style>") + QLatin1String(STYLE) +
            QStringLiteral("</style></head><body>");
    const PerformanceDetails &details = performance.details;
    html += QStringLiteral("<p class=\"brand\">%1</p>").arg(escaped(APP_NAME.toUpper()));
    // The title block: the production, where and which performance.
    if (!details.title.trimmed().isEmpty()) {
        // The test and the output both use the trimmed title, so a title of spaces counts as none
        // and the heading falls back to "Show report".
        html += QStringLiteral("<h1>%1</h1>").arg(escaped(details.title.trimmed()));
        html += QStringLiteral("<p class=\"subtitle\">Show report</p>");
    } else {
        html += QStringLiteral("<h1>Show report</h1>");
    }
    // Collects just the parts that are filled in, so the separator never stands beside a gap.
    // Performance 12 with no venue or kind gives "Performance 12" and the date. The date is always
    // there, so the line is not empty.
    QStringList which;
    if (!details.venue.trimmed().isEmpty())
        which << escaped(details.venue.trimmed());
    if (details.number)
        which << QStringLiteral("Performance %1").arg(*details.number);
    if (!details.kind.trimmed().isEmpty())
        which << escaped(details.kind.trimmed());
    if (details.rehearsal)
        which << QStringLiteral("rehearsal");
    which << escaped(report.date);
    html += QStringLiteral("<p class=\"subtitle\">%1</p>").arg(which.join(QStringLiteral(" · ")));

    // The curtain and the totals.
    html += QStringLiteral("<table class=\"facts\">");
    // The value goes in as HTML, which the highlighted late start relies on. Callers therefore
    // escape plain text themselves.
    const auto fact = [&html](const QString &label, const QString &value) {
        html += QStringLiteral("<tr><td class=\"label\">%1</td><td class=\"value\">%2</td></tr>")
                    .arg(label, value);
    };
    const FrontOfHouse house = front_of_house(performance.performance.rows, names);
    // The two front of house lines appear only if found, whereas curtain up and curtain down keep
    // their lines and show a dash.
    if (house.house_open)
        fact(QStringLiteral("House open"), point_clock(house.house_open));
    if (house.clearance)
        fact(QStringLiteral("Clearance"), point_clock(house.clearance));
    fact(QStringLiteral("Curtain up"), point_clock(timings.curtain_up));
    if (options.curtain_time)
        fact(QStringLiteral("Scheduled"), escaped(curtain_time_text(options.curtain_time)));
    if (timings.late_seconds) {
        // The highlight begins at a full minute: 59 seconds late stays plain, 60 is marked, and a
        // negative value for an early start is plain too.
        const bool late = *timings.late_seconds >= 60;
        fact(QStringLiteral("Start"),
             late ? QStringLiteral("<span class=\"late\">%1</span>")
                        .arg(escaped(late_start_text(*timings.late_seconds)))
                  : escaped(late_start_text(*timings.late_seconds)));
    }
    fact(QStringLiteral("Curtain down"), point_clock(timings.curtain_down));
    std::size_t holds = 0;
    // The sum starts at zero and becomes unknown as soon as a stretch has holds but no held time.
    // It then stays unknown, since the first condition can no longer be met. Holds of 120 and 45
    // seconds in two acts give 165; if one were unknown, the count would still be 2 but the time a
    // dash.
    std::optional<std::int64_t> held = 0;
    for (const TimingStretch &stretch : timings.stretches) {
        holds += stretch.holds.size();
        if (held && stretch.hold_seconds)
            *held += *stretch.hold_seconds;
        else if (!stretch.holds.empty())
            held.reset();
    }
    fact(QStringLiteral("Holds"), holds == 0
                                      ? QStringLiteral("none")
                                      : QStringLiteral("%1, %2").arg(holds).arg(length_text(held)));
    fact(QStringLiteral("Acts"), QString::number(timings.act_count()));
    fact(QStringLiteral("Intervals"), QString::number(timings.interval_count()));
    fact(QStringLiteral("Total running time"), length_text(timings.running_seconds));
    fact(QStringLiteral("Total playing time"), length_text(timings.playing_seconds));
    html += QStringLiteral("</table>");

    // Act by act.
    html += QStringLiteral("<h2>Acts and intervals</h2>");
    html +=
        QStringLiteral("<table class=\"stretches\" width=\"100%\" cellspacing=\"0\">"
                       "<tr><th width=\"46%\"></th><th>UP</th><th>DOWN</th><th>LENGTH</th></tr>");
    // Counted while the marks are written, for the footer. Stretches skipped below have no marks,
    // so no reset is missed.
    int resets = 0;
    for (const TimingStretch &stretch : timings.stretches) {
        QString css;
        QString length = length_text(stretch.length_seconds);
        switch (stretch.kind) {
        case TimingStretch::Kind::act:
            css = QStringLiteral("act");
            // Being stopped by the clear is tested first, so it is the remark shown if both flags
            // are set.
            if (stretch.ended_by_clear)
                length += QStringLiteral(" (stopped by the clear)");
            else if (stretch.runs_to_end)
                length += QStringLiteral(" (running at the end of the log)");
            break;
        case TimingStretch::Kind::interval:
            css = QStringLiteral("interval");
            break;
        case TimingStretch::Kind::before_curtain:
        case TimingStretch::Kind::after_curtain:
            css = QStringLiteral("edge");
            break;
        }
        const bool edge = css == QLatin1String("edge");
        // The time before and after the curtain earns a row only when something was marked in it,
        // and that row leaves the length blank.
        if (edge && stretch.marks.empty())
            continue;
        html += stretch_row(or_dash(stretch.name), point_clock(stretch.up),
                            point_clock(stretch.down), edge ? QString() : length, css);
        // The playing time is listed separately only if some time was held; otherwise it would add
        // nothing to the length above.
        if (stretch.kind == TimingStretch::Kind::act && stretch.hold_seconds &&
            *stretch.hold_seconds > 0 && stretch.playing_seconds) {
            html +=
                detail_row(QStringLiteral("Played"), QStringLiteral("%1, held %2")
                                                         .arg(length_text(stretch.playing_seconds),
                                                              length_text(stretch.hold_seconds)));
        }
        for (const TimingHold &hold : stretch.holds)
            html += hold_line(hold, hold_reason(hold, stretch, details));
        if (stretch.kind == TimingStretch::Kind::act) {
            // Notes are keyed by act number, and a note of only white space is treated as absent.
            // The lookup uses find because the details are const and operator[] would insert.
            if (const auto note = details.act_notes.find(stretch.number);
                note != details.act_notes.end() && !note->second.trimmed().isEmpty())
                html += detail_row(QStringLiteral("Note"), escaped(note->second.trimmed()));
        }
        for (const TimingMark &mark : stretch.marks) {
            html += mark_line(mark);
            if (mark.kind == TimingMark::Kind::reset)
                ++resets;
        }
    }
    html += QStringLiteral("</table>");
    if (timings.stretches.empty())
        html += QStringLiteral("<p>The log holds no rows.</p>");

    // Against the plan it was played to.
    if (performance.performance.plan) {
        const std::vector<PlanComparisonRow> rows =
            compare_with_plan(*performance.performance.plan, timings, options.curtain_time);
        // The heading and the curfew line both depend on there being comparison rows, so a plan
        // that yields none leaves no trace in the report.
        if (!rows.empty()) {
            html += QStringLiteral("<h2>Scheduled against actual</h2>");
            html += QStringLiteral("<table class=\"stretches\" width=\"100%\" cellspacing=\"0\">"
                                   "<tr><th width=\"46%\"></th><th>PLANNED</th><th>ACTUAL</th>"
                                   "<th>DIFFERENCE</th></tr>");
            for (const PlanComparisonRow &row : rows) {
                // The curtain rows are points in time, not stretches, so they borrow the quieter
                // edge style. Whatever is neither curtain nor interval is styled as an act.
                const bool edge = row.kind == PlanComparisonRow::Kind::curtain_up ||
                                  row.kind == PlanComparisonRow::Kind::curtain_down;
                html += stretch_row(or_dash(row.name), or_dash(row.planned_text),
                                    or_dash(row.actual_text), or_dash(row.difference_text),
                                    edge ? QStringLiteral("edge")
                                    : row.kind == PlanComparisonRow::Kind::interval
                                        ? QStringLiteral("interval")
                                        : QStringLiteral("act"));
            }
            html += QStringLiteral("</table>");
            if (const auto curfew = performance.performance.plan->curfew)
                html += QStringLiteral("<p>Curfew %1.</p>")
                            .arg(curfew->toString(QStringLiteral("HH:mm")));
        }
    }

    if (!details.notes.trimmed().isEmpty()) {
        html += QStringLiteral("<h2>Notes</h2>");
        // Escaping has to come before the line breaks are put in; the other way round, the br tags
        // would be escaped and printed as text.
        html += QStringLiteral("<p>%1</p>")
                    .arg(escaped(details.notes.trimmed())
                             .replace(QLatin1Char('\n'), QStringLiteral("<br>")));
    }
    if (!details.in_medians())
        html += QStringLiteral("<p>Not counted in the run's medians.</p>");
    if (performance.performance.clock)
        html += QStringLiteral("<p class=\"clock\">%1.</p>")
                    .arg(escaped(clock_record_line(*performance.performance.clock)));
    html += QStringLiteral("<p class=\"signature\">Report by: "
                           "______________________________</p>");
    // Each arg call fills the lowest markers still open: the row count takes %1, the resets %2,
    // and the last call %3 to %6 together. The order of the calls must follow the order of the
    // numbers.
    html +=
        QStringLiteral("<p class=\"footer\">%1 log rows · %2 · kept %3 · report made %4 by "
                       "%5 %6</p>")
            .arg(performance.performance.rows.size())
            .arg(resets == 1 ? QStringLiteral("1 reset") : QStringLiteral("%1 resets").arg(resets))
            .arg(escaped(QDateTime::fromMSecsSinceEpoch(performance.summary.kept_at_ms)
                             .toLocalTime()
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
                 escaped(QDateTime::fromMSecsSinceEpoch(made_at_ms)
                             .toLocalTime()
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
                 escaped(APP_NAME), escaped(APP_VERSION));
    html += QStringLiteral("</body></html>");
    report.html = html;
    return report;
}

// Prints into memory, so the bytes can be checked before any file is opened for them.
QByteArray performance_report_pdf(const PerformanceReport &report)
{
    // The buffer writes into bytes and the writer into the buffer, so they are declared in that
    // order. The inner block destroys the writer and the document before the bytes are returned.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(report.title);
        writer.setCreator(APP_NAME + QLatin1Char(' ') + APP_VERSION);
        // The margins are left, top, right and bottom: 18 mm at the sides, 16 mm above and below.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(18, 16, 18, 16), QPageLayout::Millimeter));
        writer.setResolution(300);
        QTextDocument document;
        document.setDocumentMargin(0);
        // Emoji in names from an emoji font with outlines, which the PDF
        // embeds like any other: a color emoji font is bitmaps, which Qt's
        // PDF draws as nothing. Before the system's own choice for them.
        QFont font = document.defaultFont();
        // QFontInfo gives the family actually in use, which stays first for ordinary text. The
        // second family is consulted only for characters the first lacks.
        font.setFamilies({QFontInfo(font).family(), QStringLiteral("Symbola")});
        document.setDefaultFont(font);
        document.setHtml(report.html);
        document.print(&writer);
    }
    return bytes;
}

std::optional<QString> write_performance_report_pdf(const QString &path,
                                                    const PerformanceReport &report)
{
    const QByteArray bytes = performance_report_pdf(report);
    // Returning here leaves a file already at the path untouched.
    if (bytes.isEmpty())
        return QStringLiteral("The report could not be laid out as a PDF.");
    // The log's CSV writer is reused because it takes finished bytes. Its result is passed on
    // unchanged: error text, or nothing on success.
    return write_event_log_csv_file(path, bytes);
}

// The name carries the performance's own local time to the minute, not the time of making, so
// reports made again for one performance suggest the same name.
QString performance_report_file_name(std::int64_t performance_date_ms)
{
    return QStringLiteral("Corvane_ShowReport_") +
           QDateTime::fromMSecsSinceEpoch(performance_date_ms)
               .toLocalTime()
               .toString(QStringLiteral("yyyy-MM-dd_HH-mm")) +
           QStringLiteral(".pdf");
}

QString with_pdf_suffix(const QString &chosen_path)
{
    // The check ignores case, so "show.PDF" is kept. Another ending is not replaced: "show.txt"
    // becomes "show.txt.pdf".
    if (chosen_path.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive))
        return chosen_path;
    return chosen_path + QStringLiteral(".pdf");
}

QString report_mail_subject(const PerformanceReport &report)
{
    // A mail subject is plain text, so the date is used without HTML escaping.
    return QStringLiteral("Corvane Show Report - ") + report.date;
}

} // namespace corvane
