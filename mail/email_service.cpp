/*
 * Turns a path, recipients and texts into one run of the platform's program and reports the
 * outcome as a MailResult. compose_email_with_attachment() resolves the path and tidies the
 * recipients, then refuses bad input before a process exists. After that it starts the program in
 * its own group, feeds it the script through standard input and waits, with one deadline covering
 * start and finish. The exit status decides success; on failure the program's own output, if there
 * is any, becomes the error text. The calling thread is blocked meanwhile.
 */
#include "mail/email_service.h"

#include "mail/handoff_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace corvane {

namespace {

const QString NO_RECIPIENTS = QStringLiteral("No email recipients are configured.");
const QString NOT_AVAILABLE =
    QStringLiteral("Email attachment handoff is currently available on macOS only.");
const QString MAIL_REFUSED = QStringLiteral("Apple Mail could not create the message.");

MailResult failure(const QString &text)
{
    return MailResult{false, text};
}

// "~" and "~/..." name the home folder; anything else is taken as written.
QString expand_home(const QString &path)
{
    // A form such as "~name/file" matches neither test and stays as written.
    if (path == QLatin1String("~"))
        return QDir::homePath();
    // mid(1) drops the tilde but keeps the slash: with the home "/Users/op", "~/a.pdf" becomes
    // "/Users/op/a.pdf".
    if (path.startsWith(QLatin1String("~/")))
        return QDir::homePath() + path.mid(1);
    return path;
}

// Absolute, with symbolic links followed as far as the path exists, so that a
// missing file is still reported under the folder it would really be in.
QString absolute_attachment_path(const QString &path)
{
    const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(expand_home(path)));
    QString existing = absolute;
    QString rest;
    // canonicalFilePath() is empty for a path that does not exist, so trailing parts move to
    // `rest` until a parent resolves. If "/tmp" links to "/private/tmp" and has no "a",
    // "/tmp/a/b.pdf" gives rest "/b.pdf", then "/a/b.pdf", and the result "/private/tmp/a/b.pdf".
    while (!existing.isEmpty()) {
        const QString canonical = QFileInfo(existing).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + rest);
        const qsizetype cut = existing.lastIndexOf(QLatin1Char('/'));
        if (cut <= 0)
            break;
        rest = existing.mid(cut) + rest;
        existing.truncate(cut);
    }
    return absolute;
}

// Blank entries are dropped, so a list of nothing but spaces counts as having no recipients.
QStringList clean_recipients(const QStringList &recipients)
{
    QStringList cleaned;
    for (const QString &recipient : recipients) {
        const QString trimmed = recipient.trimmed();
        if (!trimmed.isEmpty())
            cleaned.append(trimmed);
    }
    return cleaned;
}

QString seconds_text(int ms)
{
    // Dividing by 1000.0 keeps the fraction: 1500 gives "1.5", 20000 gives "20".
    return QString::number(ms / 1000.0);
}

} // namespace

MailHandoffPlatform MailHandoffPlatform::current()
{
    MailHandoffPlatform platform;
#ifdef Q_OS_MACOS
    platform.is_macos = true;
#endif
    return platform;
}

QString apple_mail_script()
{
    // The alias coercion needs an existing file, and the two returns after the body leave a last
    // paragraph for the attachment to follow.
    return QStringLiteral(
        "on run argv\n"
        "    set attachmentPath to item 1 of argv\n"
        "    set messageSubject to item 2 of argv\n"
        "    set messageBody to item 3 of argv\n"
        "    set attachmentFile to (POSIX file attachmentPath) as alias\n"
        "    tell application \"Mail\"\n"
        "        set newMessage to make new outgoing message with properties "
        "{subject:messageSubject, content:messageBody & return & return, visible:true}\n"
        "        tell newMessage\n"
        "            repeat with recipientIndex from 4 to (count of argv)\n"
        "                make new to recipient at end of to recipients with properties "
        "{address:(item recipientIndex of argv)}\n"
        "            end repeat\n"
        "            tell content\n"
        "                make new attachment with properties {file name:attachmentFile} "
        "at after the last paragraph\n"
        "            end tell\n"
        "        end tell\n"
        "        activate\n"
        "    end tell\n"
        "end run\n");
}

MailResult compose_email_with_attachment(const QString &attachment_path,
                                         const QStringList &recipients, const QString &subject,
                                         const QString &body, const MailHandoffPlatform &platform)
{
    const QString path = absolute_attachment_path(attachment_path);
    const QStringList addresses = clean_recipients(recipients);

    // isFile() turns down a folder as well as a missing path.
    if (!QFileInfo(path).isFile())
        return failure(QStringLiteral("Attachment not found: ") + path);
    if (addresses.isEmpty())
        return failure(NO_RECIPIENTS);
    if (!platform.is_macos)
        return failure(NOT_AVAILABLE);

    // "-" makes osascript read the script from standard input; what follows becomes argv, so this
    // order must match the item numbers in apple_mail_script().
    QStringList arguments{QStringLiteral("-"), path, subject, body};
    arguments.append(addresses);

    QProcess process;
    process.setProgram(platform.program);
    process.setArguments(arguments);
    // A session of its own, so that a time-out can kill whatever it started.
    start_in_own_process_group(process);

    // Both waits draw on this budget: a start that takes 2 s of 20 s leaves 18 s for the finish.
    const QDeadlineTimer deadline(platform.timeout_ms);
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(static_cast<int>(deadline.remainingTime()))) {
        // When the start failed there is no process to kill; otherwise the time ran out and one
        // may exist.
        if (process.error() == QProcess::FailedToStart)
            return failure(QStringLiteral("Could not start %1: %2")
                               .arg(platform.program, process.errorString()));
        kill_process_group(process);
        return failure(QStringLiteral("%1 did not start within %2 seconds.")
                           .arg(platform.program, seconds_text(platform.timeout_ms)));
    }

    process.write(apple_mail_script().toUtf8());
    // The end of input tells osascript that the script is complete; with the channel left open it
    // would go on waiting.
    process.closeWriteChannel();

    // waitForFinished() also returns false for a process that has already ended, so the state
    // check keeps that from being taken for a time-out.
    if (!process.waitForFinished(static_cast<int>(deadline.remainingTime())) &&
        process.state() != QProcess::NotRunning) {
        kill_process_group(process);
        return failure(QStringLiteral("%1 did not finish within %2 seconds and was stopped.")
                           .arg(platform.program, seconds_text(platform.timeout_ms)));
    }

    // A crash counts like a non-zero status: whatever it printed explains it.
    if (process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return MailResult{true, std::nullopt};

    // Output of white space alone explains nothing and would leave the
    // operator an empty message, so it counts as no output.
    const QString error_output = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
    if (!error_output.isEmpty())
        return failure(error_output);
    const QString standard_output =
        QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
    if (!standard_output.isEmpty())
        return failure(standard_output);
    return failure(MAIL_REFUSED);
}

} // namespace corvane
