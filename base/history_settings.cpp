/*
 * Reads and writes the curtain time and the two report thresholds, and converts the curtain time
 * to and from its text. The file holds the time in the same form the parser reads, so a written
 * time comes back unchanged to the minute. Each setting is read on its own: one bad value does not
 * disturb the others.
 */
#include "base/history_settings.h"

#include "base/settings_file.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace corvane {

namespace {

const QString CURTAIN_TIME = QStringLiteral("show/curtain_time");
const QString HOLD_THRESHOLD = QStringLiteral("history/hold_threshold_s");
const QString DEVIATION_THRESHOLD = QStringLiteral("history/deviation_threshold_s");

int read_threshold(const QSettings &file, const QString &key, int fallback)
{
    // Zero is within the range, so a threshold of 0 is kept and not replaced by the fallback.
    return read_settings_int(file, key, 0, MAX_THRESHOLD_S, fallback);
}

} // namespace

std::optional<QTime> parse_curtain_time(const QString &text)
{
    // Both hour digits are required: "07:30" and "23:59" match, "7:30" and "24:00" do not.
    static const QRegularExpression pattern(QStringLiteral("^([01][0-9]|2[0-3]):([0-5][0-9])$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    // The pattern has already bounded both numbers, so the QTime is always valid.
    return QTime(match.captured(1).toInt(), match.captured(2).toInt());
}

QString curtain_time_text(const std::optional<QTime> &time)
{
    // An invalid QTime is written like no time at all, as empty text, which reads back as none.
    if (!time || !time->isValid())
        return {};
    return time->toString(QStringLiteral("HH:mm"));
}

HistorySettings read_history_settings(const QString &path)
{
    HistorySettings settings;
    if (!QFileInfo::exists(path))
        return settings;
    const QSettings file(path, QSettings::IniFormat);
    // A missing key yields empty text, which the parser refuses, so no separate test for it is
    // needed.
    settings.curtain_time = parse_curtain_time(file.value(CURTAIN_TIME).toString());
    settings.hold_threshold_s = read_threshold(file, HOLD_THRESHOLD, settings.hold_threshold_s);
    settings.deviation_threshold_s =
        read_threshold(file, DEVIATION_THRESHOLD, settings.deviation_threshold_s);
    return settings;
}

std::optional<QString> write_history_settings(const QString &path, const HistorySettings &settings)
{
    return write_settings_file(path, [&](QSettings &file) {
        file.setValue(CURTAIN_TIME, curtain_time_text(settings.curtain_time));
        file.setValue(HOLD_THRESHOLD, settings.hold_threshold_s);
        file.setValue(DEVIATION_THRESHOLD, settings.deviation_threshold_s);
    });
}

} // namespace corvane
