/*
 * Builds the mail subject from a fixed prefix and the local time to the minute.
 */
#include "show/export_mail.h"

namespace corvane {

QString export_mail_subject(const QDateTime &local_now)
{
    return QStringLiteral("Corvane Event Log - ") +
           local_now.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

} // namespace corvane
