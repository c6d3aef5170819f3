/*
 * Flattens the history overview into CSV text, one row per performance and the same columns in
 * each. history_csv builds the header from the fixed columns and the overview's series, then fills
 * each row in exactly that order, passing both through append_line for quoting and line ends.
 * Values a performance lacks become empty fields, never missing ones, so the columns stay aligned.
 * The text is encoded only at the end.
 */
#include "report/history_csv.h"

#include "show/clock_text.h"
#include "show/csv_export.h"

namespace corvane {

namespace {

// Quoting is left to csv_field, so callers pass raw values and must not quote them beforehand.
void append_line(QString &text, const QStringList &fields)
{
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            text += QLatin1Char(',');
        text += csv_field(fields[i]);
    }
    text += QLatin1String("\r\n");
}

} // namespace

QByteArray history_csv(const HistoryOverview &overview)
{
    // The header and the field list further down are matched by position alone. A column added,
    // removed or moved here needs the same change there.
    QStringList header{QStringLiteral("Date"),
                       QStringLiteral("Curtain Up"),
                       QStringLiteral("Late Start"),
                       QStringLiteral("Acts"),
                       QStringLiteral("Intervals"),
                       QStringLiteral("Total Running Time"),
                       QStringLiteral("Total Playing Time"),
                       QStringLiteral("Curtain Down"),
                       QStringLiteral("Late Start (s)"),
                       QStringLiteral("Holds"),
                       QStringLiteral("Hold Time"),
                       QStringLiteral("Title"),
                       QStringLiteral("Performance"),
                       QStringLiteral("Kind"),
                       QStringLiteral("In Medians"),
                       QStringLiteral("Planned Down"),
                       QStringLiteral("Down Against Plan (s)"),
                       QStringLiteral("House Open"),
                       QStringLiteral("Clearance")};
    // There are 19 fixed columns, then one per series, then two per series for the plan. Three
    // series make 19 + 3 + 6 = 28 columns.
    for (const HistorySeries &series : overview.series)
        header << series.name;
    for (const HistorySeries &series : overview.series)
        header << series.name + QStringLiteral(" Planned")
               << series.name + QStringLiteral(" Against Plan (s)");
    QString text;
    append_line(text, header);
    // Walks the overview backwards, so its last performance is written first.
    for (auto it = overview.performances.rbegin(); it != overview.performances.rend(); ++it) {
        const HistoryPerformance &performance = *it;
        QStringList fields{
            performance.date,
            performance.curtain_up,
            performance.late_text,
            QString::number(performance.acts.size()),
            QString::number(performance.intervals.size()),
            performance.running_text,
            performance.playing_text,
            performance.curtain_down,
            performance.late_seconds ? QString::number(*performance.late_seconds) : QString(),
            QString::number(performance.hold_count),
            performance.hold_seconds
                ? format_elapsed(static_cast<double>(*performance.hold_seconds))
                : QString(),
            performance.details.title,
            performance.details.number ? QString::number(*performance.details.number) : QString(),
            performance.details.kind,
            performance.details.in_medians() ? QStringLiteral("yes") : QStringLiteral("no")};
        // Curtain down against the plan kept with it.
        const PlanComparisonRow *down =
            performance.plan_rows.empty() ? nullptr : &performance.plan_rows.back();
        // The last plan row is taken as curtain down. Without plan rows both fields stay empty,
        // and the difference is also empty when the row has none.
        fields << (down ? down->planned_text : QString())
               << (down && down->difference_s ? QString::number(*down->difference_s) : QString())
               << performance.house_open << performance.clearance;
        // The act names as played (an act renamed by its Start row).
        for (const HistorySeries &series : overview.series) {
            const auto &stretches = series.act ? performance.acts : performance.intervals;
            // Series numbers start at 1 and vector positions at 0, so act 2 reads element 1. A
            // performance with fewer acts fails the size check and gets an empty field.
            const auto index = static_cast<std::size_t>(series.number - 1);
            fields << (index < stretches.size() ? stretches[index].text : QString());
        }
        // A second pass, not part of the loop above, because the header lists all lengths before
        // the first planned pair.
        for (const HistorySeries &series : overview.series) {
            const auto &stretches = series.act ? performance.acts : performance.intervals;
            const auto index = static_cast<std::size_t>(series.number - 1);
            const HistoryStretch *stretch = index < stretches.size() ? &stretches[index] : nullptr;
            fields << (stretch && stretch->planned_seconds
                           ? format_elapsed(static_cast<double>(*stretch->planned_seconds))
                           : QString())
                   << (stretch && stretch->off_plan_seconds
                           ? QString::number(*stretch->off_plan_seconds)
                           : QString());
        }
        append_line(text, fields);
    }
    // The byte-order mark lets spreadsheet programs recognise the text as UTF-8.
    return QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}

QString history_csv_file_name(const QDateTime &local_now)
{
    // The time uses hyphens because Windows does not allow colons in file names.
    return QStringLiteral("Corvane_History_") +
           local_now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss")) +
           QStringLiteral(".csv");
}

} // namespace corvane
