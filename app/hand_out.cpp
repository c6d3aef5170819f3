/*
 * Takes one finished piece of work from the operator's choice to a file on disk and, if wanted, on
 * to the mail side. Refusals come first: the choice, the recipients and the path are settled
 * before anything is written, and the mail step gets only a path whose write succeeded. Naming,
 * writing and the subject come in as functions, so the flow knows nothing of the file's format.
 * Each box blocks until it is answered, so the steps run strictly in order.
 */
#include "app/hand_out.h"

#include "ui/style_sheets.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>

namespace corvane {

QMessageBox::StandardButton show_styled_message_box(QWidget *parent, QMessageBox::Icon icon,
                                                    const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton default_button,
                                                    const QString &details)
{
    QMessageBox box(parent);
    box.setIcon(icon);
    box.setWindowTitle(title);
    box.setText(text);
    if (!details.isEmpty())
        box.setInformativeText(details);
    box.setStandardButtons(buttons);
    box.setDefaultButton(default_button);
    box.setStyleSheet(message_box_style_sheet());
    // For standard buttons exec() returns the button's own value as an int, so the cast gives back
    // the button pressed.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

std::optional<QString> choose_save_email_or_both(QWidget *parent, const QString &title)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Information);
    box.setWindowTitle(title);
    box.setText(QStringLiteral("Save, email, or both?"));
    // These are custom buttons, which exec()'s result does not identify. The pointers are kept to
    // compare with clickedButton() afterwards.
    QPushButton *save = box.addButton(QStringLiteral("SAVE"), QMessageBox::ActionRole);
    QPushButton *email = box.addButton(QStringLiteral("EMAIL"), QMessageBox::ActionRole);
    QPushButton *both = box.addButton(QStringLiteral("BOTH"), QMessageBox::ActionRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(save);
    box.setStyleSheet(action_chooser_style_sheet());
    box.exec();
    // Cancel, Escape and closing the box match none of the three pointers and end in nullopt.
    QAbstractButton *clicked = box.clickedButton();
    if (clicked == save)
        return QStringLiteral("save");
    if (clicked == email)
        return QStringLiteral("email");
    if (clicked == both)
        return QStringLiteral("both");
    return std::nullopt;
}

std::optional<QString> hand_out_file(const HandOut &file, const HandOutContext &context)
{
    const auto box = [&context](QMessageBox::Icon icon, const QString &title, const QString &text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton default_button) {
        return show_styled_message_box(context.parent, icon, title, text, buttons, default_button);
    };
    const std::optional<QString> action = choose_save_email_or_both(context.parent, file.title);
    if (!action)
        return std::nullopt;
    // Each flag excludes one answer, so "both" sets the two of them: "save" gives mail false and
    // file true, "email" the reverse.
    const bool wants_mail = *action != QLatin1String("save");
    const bool wants_file = *action != QLatin1String("email");
    // Asked before any path or write, so "both" without recipients leaves no saved file behind
    // either.
    if (wants_mail && context.recipients.isEmpty()) {
        box(QMessageBox::Warning, QStringLiteral("No Email Recipients"),
            QStringLiteral("Add email addresses in Preferences first."), QMessageBox::Ok,
            QMessageBox::Ok);
        return std::nullopt;
    }

    const QString suggested = file.suggested_name();
    QString path;
    if (wants_file) {
        // An answer from the hook takes the dialog's place; nullopt or no hook opens the real
        // dialog. An empty name from either counts as cancelled.
        const std::optional<QString> answered =
            context.save_dialog_answer ? context.save_dialog_answer(suggested) : std::nullopt;
        const QString chosen = answered ? *answered
                                        : QFileDialog::getSaveFileName(context.parent, file.title,
                                                                       suggested, file.filter);
        if (chosen.isEmpty())
            return std::nullopt;
        // If "run" comes back as "run.csv", the names differ and an existing run.csv brings up the
        // question below. Had "run.csv" been typed, the names would match and the question is
        // skipped.
        path = file.with_suffix(chosen);
        // The dialog asked about replacing the name it was given, not the
        // one with the suffix added; ask before replacing that file.
        if (path != chosen && QFileInfo::exists(path)) {
            const auto answer = box(QMessageBox::Warning, file.title,
                                    QStringLiteral("%1 already exists.\nDo you want to replace it?")
                                        .arg(QFileInfo(path).fileName()),
                                    QMessageBox::Yes | QMessageBox::Cancel, QMessageBox::Cancel);
            if (answer != QMessageBox::Yes)
                return std::nullopt;
        }
    } else {
        // Called without a test, unlike the two optional hooks, so a context used for mail must
        // have it set.
        path = context.cache_path(suggested);
    }

    if (const auto error = file.write(path)) {
        box(QMessageBox::Critical, file.failure_title,
            file.failure_text + QStringLiteral("\n\n") + *error, QMessageBox::Ok, QMessageBox::Ok);
        return std::nullopt;
    }
    if (!wants_mail)
        return path;

    const QString subject = file.subject();
    const std::optional<MailResult> handed =
        context.mail_handoff ? context.mail_handoff(path, context.recipients, subject, file.body)
                             : std::nullopt;
    const MailResult result =
        handed ? *handed
               : compose_email_with_attachment(path, context.recipients, subject, file.body);
    // A mail failure does not undo the write: the path is still returned, so a result means
    // written, not mailed.
    if (!result.success)
        box(QMessageBox::Critical, QStringLiteral("Email Failed"),
            QStringLiteral("The email could not be prepared.\n\n") +
                result.error.value_or(QString()),
            QMessageBox::Ok, QMessageBox::Ok);
    return path;
}

} // namespace corvane
