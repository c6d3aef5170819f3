#pragma once

// Handing a file out as the CSV export does, for every file the window makes
// for the operator (the event log's CSV, a performance's report, the
// history's CSV): save it where the operator chooses, hand it to the mail
// client addressed to the recipients, or both.

#include "mail/email_service.h"

#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace corvane {

// A modal box in the standard message-box style, over `parent`, with
// `details` under its text when given; the button pressed.
QMessageBox::StandardButton show_styled_message_box(QWidget *parent, QMessageBox::Icon icon,
                                                    const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton default_button,
                                                    const QString &details = {});

// The chooser "Save, email, or both?" titled `title`, over `parent`: "save",
// "email", "both", or none when cancelled.
std::optional<QString> choose_save_email_or_both(QWidget *parent, const QString &title);

// One file to hand out, and how.
struct HandOut
{
    QString title; // the chooser's and the save dialog's title
    // The file name proposed, asked once the operator has chosen.
    std::function<QString()> suggested_name;
    QString filter; // the save dialog's filter, "CSV Files (*.csv)"
    // The chosen name with the file's suffix (added unless it is there).
    std::function<QString(const QString &chosen)> with_suffix;
    // Writes the file; none on success, else the failure's description.
    std::function<std::optional<QString>(const QString &path)> write;
    // "Export Failed" and "The event log could not be created."
    QString failure_title;
    QString failure_text;
    // The mail's subject, asked once the file is written, and its body.
    std::function<QString()> subject;
    QString body;
};

// What the hand-out needs from the window: where boxes go, the recipients,
// the cache path of a file made only for mail, and the stand-ins of tests
// for the save dialog and the mail handoff.
struct HandOutContext
{
    QWidget *parent = nullptr;
    QStringList recipients;
    std::function<QString(const QString &file_name)> cache_path;
    std::function<std::optional<QString>(const QString &suggested_name)> save_dialog_answer;
    std::function<std::optional<MailResult>(const QString &path, const QStringList &recipients,
                                            const QString &subject, const QString &body)>
        mail_handoff;
};

// The whole flow: the chooser; the recipients' check; the save dialog (and
// the question before replacing a file the added suffix names) or the
// cache; writing; the mail handoff. Every failure in its box; success is
// silent. Returns the path written, or none.
std::optional<QString> hand_out_file(const HandOut &file, const HandOutContext &context);

} // namespace corvane
