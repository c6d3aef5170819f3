// Exporting the event log as CSV: saved, handed to the mail client, or both.

#include "app/mainwindow.h"

#include "app/hand_out.h"
#include "mail/email_service.h"
#include "show/csv_export.h"
#include "show/export_cache.h"
#include "show/export_mail.h"
#include "show/show_totals.h"
#include "show/state_file.h"
#include "ui/style_sheets.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace corvane {

// Writes the event log to a CSV file and passes it on to be saved, mailed or both.
// export_event_log_csv() describes the file through callbacks, hand_out_context() adds the
// window's recipients and hooks, and hand_out_file() receives both.
std::optional<QString> MainWindow::choose_export_action()
{
    return choose_save_email_or_both(this, QStringLiteral("Export Event Log"));
}

QString MainWindow::email_export_cache_path(const QString &file_name)
{
    // The cache folder is derived from the folder of the state file, so it moves along with that
    // file.
    const QString folder = email_export_cache_folder(QFileInfo(state_file_path()).absolutePath());
    QDir().mkpath(folder);
    // Pruned before the path is returned, so the caller's new file is not yet written when old
    // ones are cleared.
    prune_email_export_cache(folder, 14);
    return QDir(folder).filePath(file_name);
}

std::optional<QString> MainWindow::write_event_log_csv(const QString &path)
{
    // The totals and the table come from the same set of rows, so they agree within the file.
    const EventRecords rows = event_records();
    const ShowTotals totals = calculate_export_totals(rows);
    return write_event_log_csv_file(
        path, event_log_csv(rows, totals.running_seconds, totals.playing_seconds));
}

HandOutContext MainWindow::hand_out_context(QWidget *parent)
{
    HandOutContext context;
    context.parent = parent;
    context.recipients = email_distribution;
    // The folder is created and pruned only when this callback is called. It holds the window's
    // pointer, so the context must not outlive the window.
    context.cache_path = [this](const QString &name) { return email_export_cache_path(name); };
    context.save_dialog_answer = _hooks.save_dialog_answer;
    context.mail_handoff = _hooks.mail_handoff;
    return context;
}

void MainWindow::export_event_log_csv()
{
    HandOut file;
    file.title = QStringLiteral("Export Event Log");
    file.suggested_name = [this] {
        return export_file_name(QDateTime::fromMSecsSinceEpoch(_clocks.wall_ms()));
    };
    file.filter = QStringLiteral("CSV Files (*.csv)");
    file.with_suffix = with_csv_suffix;
    file.write = [this](const QString &path) { return write_event_log_csv(path); };
    file.failure_title = QStringLiteral("Export Failed");
    file.failure_text = QStringLiteral("The event log could not be created.");
    // The subject takes its own reading of the clock when it is asked for, apart from the one in
    // the suggested name.
    file.subject = [this] {
        return export_mail_subject(QDateTime::fromMSecsSinceEpoch(_clocks.wall_ms()));
    };
    file.body = EXPORT_MAIL_BODY;
    hand_out_file(file, hand_out_context(this));
}

} // namespace corvane
