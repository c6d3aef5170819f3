#pragma once

// The texts of the mail that carries an exported event log.

#include <QDateTime>
#include <QString>

namespace corvane {

// "Corvane Event Log - yyyy-MM-dd HH:mm" for the local time given.
QString export_mail_subject(const QDateTime &local_now);

inline const QString EXPORT_MAIL_BODY = QStringLiteral("Corvane event log attached.");

} // namespace corvane
