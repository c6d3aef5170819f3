// Exporting the event log as CSV: saved, handed to the mail client, or both.

#include "app/mainwindow.h"

#include "mail/email_service.h"
#include "show/csv_export.h"
#include "show/export_cache.h"
#include "show/export_mail.h"
#include "show/show_totals.h"
#include "show/state_file.h"
#include "ui/style_sheets.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

namespace corvane {

std::optional<QString> MainWindow::choose_export_action()
{
    QMessageBox box(this);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(QStringLiteral("Export Event Log"));
    box.setText(QStringLiteral("Save, email, or both?"));
    QPushButton *save = box.addButton(QStringLiteral("SAVE"), QMessageBox::ActionRole);
    QPushButton *email = box.addButton(QStringLiteral("EMAIL"), QMessageBox::ActionRole);
    QPushButton *both = box.addButton(QStringLiteral("BOTH"), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(save);
    box.setStyleSheet(action_chooser_style_sheet());
    box.exec();
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == save)
        return QStringLiteral("save");
    if (clicked == email)
        return QStringLiteral("email");
    if (clicked == both)
        return QStringLiteral("both");
    return std::nullopt;
}

QString MainWindow::email_export_cache_path(const QString &file_name)
{
    const QString folder = email_export_cache_folder(QFileInfo(state_file_path()).absolutePath());
    QDir().mkpath(folder);
    prune_email_export_cache(folder, 14);
    return QDir(folder).filePath(file_name);
}

std::optional<QString> MainWindow::write_event_log_csv(const QString &path)
{
    const EventRecords rows = event_records();
    const ShowTotals totals = calculate_export_totals(rows);
    return write_event_log_csv_file(
        path, event_log_csv(rows, totals.running_seconds, totals.playing_seconds));
}

void MainWindow::export_event_log_csv()
{
    const std::optional<QString> action = choose_export_action();
    if (!action)
        return;
    const bool wants_mail = *action != QLatin1String("save");
    const bool wants_file = *action != QLatin1String("email");
    if (wants_mail && email_distribution.isEmpty()) {
        show_message_box(QMessageBox::Warning, QStringLiteral("No Email Recipients"),
                         QStringLiteral("Add email addresses in Preferences first."),
                         QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    const QString suggested = export_file_name(QDateTime::fromMSecsSinceEpoch(_clocks.wall_ms()));

    QString export_path;
    if (wants_file) {
        const std::optional<QString> answered =
            _hooks.save_dialog_answer ? _hooks.save_dialog_answer(suggested) : std::nullopt;
        const QString chosen =
            answered ? *answered
                     : QFileDialog::getSaveFileName(this, QStringLiteral("Export Event Log"),
                                                    suggested, QStringLiteral("CSV Files (*.csv)"));
        if (chosen.isEmpty())
            return;
        export_path = with_csv_suffix(chosen);
        // The dialog asked about replacing the name it was given, not the
        // one with ".csv" added; ask before replacing that file.
        if (export_path != chosen && QFileInfo::exists(export_path)) {
            const auto answer =
                show_message_box(QMessageBox::Warning, QStringLiteral("Export Event Log"),
                                 QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                     .arg(QFileInfo(export_path).fileName()),
                                 QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
            if (answer != QMessageBox::Yes)
                return;
        }
    } else {
        export_path = email_export_cache_path(suggested);
    }

    if (const auto error = write_event_log_csv(export_path)) {
        show_message_box(QMessageBox::Critical, QStringLiteral("Export Failed"),
                         QStringLiteral("The event log could not be created.\n\n") + *error,
                         QMessageBox::Ok, QMessageBox::Ok);
        return;
    }

    if (!wants_mail)
        return;
    const QString subject = export_mail_subject(QDateTime::fromMSecsSinceEpoch(_clocks.wall_ms()));
    const std::optional<MailResult> handed =
        _hooks.mail_handoff
            ? _hooks.mail_handoff(export_path, email_distribution, subject, EXPORT_MAIL_BODY)
            : std::nullopt;
    const MailResult result = handed
                                  ? *handed
                                  : compose_email_with_attachment(export_path, email_distribution,
                                                                  subject, EXPORT_MAIL_BODY);
    if (!result.success)
        show_message_box(QMessageBox::Critical, QStringLiteral("Email Failed"),
                         QStringLiteral("The email could not be prepared.\n\n") +
                             result.error.value_or(QString()),
                         QMessageBox::Ok, QMessageBox::Ok);
}

} // namespace corvane
