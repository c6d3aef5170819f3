#include "show/clock_text.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace corvane {

std::int64_t whole_seconds(double seconds)
{
    if (!(seconds > 0.0)) // negative, zero or NaN
        return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    if (seconds >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(seconds);
}

QString format_elapsed(double seconds)
{
    const std::int64_t whole = whole_seconds(seconds);
    const std::int64_t hours = whole / 3600;
    const std::int64_t minutes = (whole % 3600) / 60;
    const std::int64_t secs = whole % 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(secs, 2, 10, QLatin1Char('0'));
}

std::optional<std::int64_t> hms_to_seconds(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char(':'));
    if (parts.size() != 3)
        return std::nullopt;
    std::int64_t numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const QString piece = parts[i].trimmed();
        // Only optional sign and ASCII digits: toLongLong alone would accept
        // nothing else either, but be explicit about an empty piece.
        if (piece.isEmpty())
            return std::nullopt;
        numbers[i] = piece.toLongLong(&ok, 10);
        if (!ok)
            return std::nullopt;
    }
    const auto [h, m, s] = numbers;
    if (h < 0 || m < 0 || m > 59 || s < 0 || s > 59)
        return std::nullopt;
    // Every text that format_elapsed writes reads back, up to the 64-bit limit.
    if (h > (std::numeric_limits<std::int64_t>::max() - m * 60 - s) / 3600)
        return std::nullopt;
    return h * 3600 + m * 60 + s;
}

QString wall_clock_text(const QDateTime &when)
{
    return when.toLocalTime().toString(QStringLiteral("HH:mm:ss"));
}

QString WallClockText::text(qint64 epoch_ms)
{
    // Whole seconds rounded down, also before the epoch: -1 ms is in the
    // second that starts at -1000 ms.
    const qint64 second = epoch_ms / 1000 - (epoch_ms % 1000 < 0 ? 1 : 0);
    if (!_known || second != _second) {
        _text = wall_clock_text(QDateTime::fromMSecsSinceEpoch(epoch_ms));
        _second = second;
        _known = true;
    }
    return _text;
}

QString epoch_time_of_day(double epoch_seconds)
{
    if (!std::isfinite(epoch_seconds))
        return QStringLiteral("--:--:--");
    const double ms = std::floor(epoch_seconds * 1000.0);
    // QDateTime covers far more than any real clock; keep inside its range.
    constexpr double limit = 8.0e15;
    const double clamped = ms < -limit ? -limit : (ms > limit ? limit : ms);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(clamped))
        .toLocalTime()
        .toString(QStringLiteral("HH:mm:ss"));
}

} // namespace corvane
