#pragma once

// Performances for the history's tests: rows as the window logs them, and
// rows as a hand-edited state file can leave them (hidden fields of odd
// types, unset ones, empty texts), with a check that two logs are the same
// log: the same state file text row by row, and the same fields unset.

#include "show/kept_performance.h"
#include "show/state_document.h"

#include <QProcess>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <limits>

namespace corvane::test {

inline constexpr qint64 SAMPLE_T0 = 1765738800000; // an evening instant, in ms

// Row i of a long performance: a start, then markers, a stop every 100 rows
// and a resume after it.
inline EventRecord logged_row(qint64 i)
{
    EventRecord row;
    const qint64 seconds = i * 30;
    row.clock_time = QStringLiteral("%1:%2:%3")
                         .arg(19 + seconds / 3600 % 5, 2, 10, QLatin1Char('0'))
                         .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
                         .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    row.timer_time = QStringLiteral("00:00:%1").arg(i % 60, 2, 10, QLatin1Char('0'));
    row.event_timestamp_ms = QVariant::fromValue(SAMPLE_T0 + seconds * 1000);
    row.timer_seconds = static_cast<double>(seconds) + 0.25;
    row.total_playing_seconds = static_cast<double>(seconds) + 0.5;
    if (i == 0) {
        row.event = QStringLiteral("Start");
        row.event_kind = QStringLiteral("start");
    } else if (i % 100 == 50) {
        row.event = QStringLiteral("Stop");
        row.event_kind = QStringLiteral("stop");
    } else if (i % 100 == 51) {
        row.event = QStringLiteral("Resume");
        row.event_kind = QStringLiteral("resume");
    } else {
        row.event = QStringLiteral("Cue %1 \u00e9\U0001F3B5").arg(i);
        row.marker_id = QVariant::fromValue(i);
        row.event_kind = QStringLiteral("marker");
        row.event_source = QStringLiteral("osc");
        row.source = QStringLiteral("OSC");
        row.external_id = QStringLiteral("127.0.0.1");
    }
    return row;
}

inline KeptPerformance logged_performance(qint64 rows, const QString &key, qint64 kept_at_ms)
{
    KeptPerformance performance;
    performance.key = key;
    performance.kept_at_ms = kept_at_ms;
    performance.kept_by = QStringLiteral("button");
    // Performances of other keys are other logs: their rows were logged a
    // few minutes apart (a log that begins another's is that one
    // again, to the history).
    std::uint32_t hash = 2166136261u; // FNV-1a: the same in every process
    for (const QChar c : key)
        hash = (hash ^ c.unicode()) * 16777619u;
    const qint64 apart = static_cast<qint64>(hash % 1000000);
    for (qint64 i = 0; i < rows; ++i) {
        performance.rows.push_back(logged_row(i));
        performance.rows.back().event_timestamp_ms =
            QVariant::fromValue(performance.rows.back().event_timestamp_ms.toLongLong() + apart);
        if (performance.rows.back().marker_id.isValid())
            performance.used_marker_ids.insert(i);
    }
    performance.accumulated_seconds = static_cast<double>(rows) * 30.0 + 0.125;
    performance.total_playing_seconds = static_cast<double>(rows) * 30.0 + 0.375;
    performance.started_since_reset = true;
    return performance;
}

// Performance `i` of the crash writer's run `run`: 1,000 logged rows, its
// key "r<run>-<i>", logged at a time of its own.
inline KeptPerformance crash_performance(int run, qint64 i)
{
    KeptPerformance performance =
        logged_performance(1000, QStringLiteral("r%1-%2").arg(run).arg(i), SAMPLE_T0 + i);
    const qint64 shift = (static_cast<qint64>(run) * 100000 + i) * 1000000;
    for (EventRecord &row : performance.rows)
        row.event_timestamp_ms = QVariant::fromValue(row.event_timestamp_ms.toLongLong() + shift);
    return performance;
}

// A few logged rows, then rows only a hand-edited file gives.
inline KeptPerformance odd_performance(const QString &key = QStringLiteral("odd-1"))
{
    KeptPerformance performance = logged_performance(3, key, SAMPLE_T0 + 3600000);
    performance.kept_by = QStringLiteral("osc");
    performance.started_since_reset = false;
    performance.used_marker_ids = {1, 2, std::numeric_limits<std::int64_t>::max()};
    performance.stopwatch_running = true;
    performance.schedule = KeptSchedule{QTime(19, 30), 420};
    performance.plan = KeptPlan{{{QStringLiteral("Act \"1\", ü"), false, 3900},
                                 {QStringLiteral("Interval"), true, 900},
                                 {QStringLiteral("Act 2"), false, 3000}},
                                QTime(22, 30)};
    KeptClockRecord clock;
    clock.servers = QStringLiteral("10.0.0.1, ntp.venue:1123");
    clock.answered = {QStringLiteral("10.0.0.1")};
    clock.interval_s = 60;
    clock.max_abs_offset_ms = 17.25;
    clock.server_checks = 41;
    clock.system_checks = 2;
    clock.unchecked_ms = 200000;
    performance.clock = clock;

    EventRecord odd;
    odd.event = QStringLiteral("Line \"one\"\nline two \\ \u0001");
    odd.clock_time = QString(); // a missing cell
    odd.timer_time = QStringLiteral("");
    odd.marker_id = true;
    odd.event_kind = QVariantMap{{QStringLiteral("b"), QVariantList{1, QStringLiteral("x")}},
                                 {QStringLiteral("a"), QVariant::fromValue(nullptr)}};
    odd.event_timestamp_ms = QVariant::fromValue(std::numeric_limits<qint64>::min());
    odd.timer_seconds = 3.0;
    odd.total_playing_seconds = 1e300;
    odd.event_source = QStringLiteral("QLab");
    odd.source = QStringLiteral("QLAB");
    odd.external_id = QString(); // present, though empty
    performance.rows.push_back(odd);

    EventRecord bare; // every hidden field unset
    bare.event = QString();
    performance.rows.push_back(bare);

    EventRecord numbers;
    numbers.event = QStringLiteral("numbers");
    numbers.marker_id = QVariant::fromValue(std::numeric_limits<quint64>::max());
    numbers.event_kind = QVariantList{QVariant::fromValue(nullptr), 2.5, -7, false};
    numbers.timer_seconds = -0.0;
    numbers.total_playing_seconds = 5e-324;
    numbers.external_id = QStringLiteral("");
    performance.rows.push_back(numbers);
    return performance;
}

// Whether two logs are the same log: each row writes the same state file
// text and has the same hidden fields set; the stopwatch values agree.
inline QString difference(const KeptPerformance &want, const KeptPerformance &got)
{
    if (want.key != got.key || want.kept_at_ms != got.kept_at_ms || want.kept_by != got.kept_by)
        return QStringLiteral("key, time or kept_by differ");
    if (want.accumulated_seconds != got.accumulated_seconds ||
        want.total_playing_seconds != got.total_playing_seconds ||
        want.started_since_reset != got.started_since_reset ||
        want.used_marker_ids != got.used_marker_ids ||
        want.stopwatch_running != got.stopwatch_running)
        return QStringLiteral("the stopwatch values differ");
    if (want.schedule != got.schedule)
        return QStringLiteral("the schedules differ");
    if (want.plan != got.plan)
        return QStringLiteral("the plans differ");
    if (want.clock != got.clock)
        return QStringLiteral("the clock records differ");
    if (want.rows.size() != got.rows.size())
        return QStringLiteral("%1 rows, not %2").arg(got.rows.size()).arg(want.rows.size());
    for (std::size_t i = 0; i < want.rows.size(); ++i) {
        const std::string a = state_event_text(want.rows[i]);
        const std::string b = state_event_text(got.rows[i]);
        if (a != b)
            return QStringLiteral("row %1:\n%2\nnot\n%3")
                .arg(i)
                .arg(QString::fromStdString(b), QString::fromStdString(a));
        for (std::size_t f = 0; f < EVENT_HIDDEN_FIELDS.size(); ++f) {
            if ((want.rows[i].*EVENT_HIDDEN_FIELDS[f]).isValid() !=
                (got.rows[i].*EVENT_HIDDEN_FIELDS[f]).isValid())
                return QStringLiteral("row %1: hidden field %2 set or unset").arg(i).arg(f);
        }
        if (want.rows[i].source != got.rows[i].source)
            return QStringLiteral("row %1: source label %2").arg(i).arg(got.rows[i].source);
    }
    return {};
}

// The reference reader: sqlite3's answer to the statements, or the error.
inline QString sqlite3(const QString &database, const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database, sql});
    if (!process.waitForFinished(20000))
        return QStringLiteral("sqlite3 did not finish");
    return QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())
        .trimmed();
}

} // namespace corvane::test
