#pragma once

// Hands a file and a list of recipients to the platform mail client as a new,
// visible, unsent message. The only back end is Apple Mail, driven through
// osascript on macOS; elsewhere the call reports that it is unavailable.

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

// Where and how the handoff runs. The program always uses current(); tests
// put a stand-in program and a short time-out here.
struct MailHandoffPlatform
{
    bool is_macos = false;
    QString program = QStringLiteral("osascript");
    int timeout_ms = 20000;

    static MailHandoffPlatform current();
};

struct MailResult
{
    bool success = false;
    std::optional<QString> error; // a text for the operator when success is false
};

// Creates a new pre-addressed message with the file attached and brings the
// mail client to the front. Synchronous: returns when osascript has ended, or
// after platform.timeout_ms, when it and everything it started is killed.
// The path, subject, body and recipients travel only as process arguments.
// Never throws.
MailResult
compose_email_with_attachment(const QString &attachment_path, const QStringList &recipients,
                              const QString &subject, const QString &body,
                              const MailHandoffPlatform &platform = MailHandoffPlatform::current());

// The AppleScript run handler written to osascript's standard input. It reads
// everything from its argument list: path, subject, body, then the recipients.
QString apple_mail_script();

} // namespace corvane
