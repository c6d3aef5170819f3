#pragma once

// One performance's show report: a clean printable page with the curtain,
// how late it went up, each act and interval with its up and down times and
// length, the holds, the markers under their act, the resets and the totals.
// Built as rich text (what Qt's text document lays out) and written as a PDF
// by Qt's own PDF writer. No widgets here; writing the PDF needs a
// QGuiApplication (for the fonts).

#include "base/history_settings.h"
#include "show/front_of_house.h"
#include "show/kept_performance.h"
#include "show/performance_timings.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

struct PerformanceReport
{
    QString title;            // "Show report · Sun 2026-12-14"
    QString html;             // the page, for QTextDocument
    QString date;             // "Sun 2026-12-14"
    std::int64_t date_ms = 0; // the instant it is dated by (performance_date_ms)
};

// The report of a kept performance under the history settings (hold
// threshold, scheduled curtain). `made_at_ms` is when the report is made
// (named in its footer). `names` are the rows' names that tell the house's
// opening and clearance.
PerformanceReport performance_report(const StoredPerformance &performance,
                                     const HistorySettings &settings, std::int64_t made_at_ms,
                                     const FrontOfHouseNames &names = {});

// The report as PDF bytes (A4, portrait).
QByteArray performance_report_pdf(const PerformanceReport &report);

// Writes the report's PDF to the path, creating missing parent folders and
// replacing an existing file. None on success, else a description of the
// failure.
std::optional<QString> write_performance_report_pdf(const QString &path,
                                                    const PerformanceReport &report);

// "Corvane_ShowReport_yyyy-MM-dd_HH-mm.pdf" for the performance's date (its
// curtain, else its start, else when it was kept), local time.
QString performance_report_file_name(std::int64_t performance_date_ms);

// The chosen path with ".pdf" appended unless it already ends in ".pdf" in
// any case.
QString with_pdf_suffix(const QString &chosen_path);

// "Corvane Show Report - Sun 2026-12-14" and its mail's body.
QString report_mail_subject(const PerformanceReport &report);
inline const QString REPORT_MAIL_BODY = QStringLiteral("Corvane show report attached.");

// Text escaped for rich text: &, <, > and both quotes.
QString escaped(const QString &text);

} // namespace corvane
