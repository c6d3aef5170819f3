/*
 * String constants for the application's name, version and organisation, shared by whatever
 * includes them.
 */
#pragma once

#include <QString>

namespace corvane {

inline const QString APP_NAME = QStringLiteral("Corvane");
inline const QString APP_VERSION = QStringLiteral("1.3.0");
inline const QString APP_ORGANISATION = QStringLiteral("Hollinfold");

} // namespace corvane
