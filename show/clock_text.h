#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace corvane {

// Seconds as "HH:MM:SS": truncated toward zero, negative and NaN as 0, hours
// neither wrapped nor limited to two digits. Defined for every double.
QString format_elapsed(double seconds);

// Whole seconds as a non-negative 64-bit count: the fraction dropped, a
// negative or NaN value as 0, a value past the 64-bit range as its maximum.
std::int64_t whole_seconds(double seconds);

// "H:M:S" back to whole seconds; no value unless the text has exactly three
// whole-number parts with hours >= 0 and minutes and seconds within 0..59.
std::optional<std::int64_t> hms_to_seconds(const QString &value);

// Local time of day "HH:mm:ss" of an instant.
QString wall_clock_text(const QDateTime &when);

// Local time of day "HH:mm:ss" of a wall-clock reading in milliseconds since
// the epoch, kept for the rest of its second. Finding the local time makes
// the C library check the zone file again on every call, which a display
// refreshed every 50 ms would otherwise pay twenty times a second.
class WallClockText
{
public:
    QString text(qint64 epoch_ms);

private:
    qint64 _second = 0;
    bool _known = false;
    QString _text;
};

// Local time of day "HH:MM:SS" of floating seconds since the Unix epoch.
QString epoch_time_of_day(double epoch_seconds);

} // namespace corvane
