/*
 * Carries the interval length and the call list between the settings file, CountdownSettings and
 * the lines the operator edits. Stored entries and typed lines both pass through call_name and
 * call_minutes, so the same names and minutes are accepted either way. They part on a bad entry:
 * reading the file skips it and goes on, while parsing typed text stops and reports it.
 */
#include "base/countdown_settings.h"

#include "base/settings_file.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace corvane {

namespace {

const QString INTERVAL_LENGTH = QStringLiteral("countdown/interval_length_s");
const QString CALLS = QStringLiteral("countdown/calls");
const QString NAME = QStringLiteral("name");
const QString MINUTES = QStringLiteral("minutes_before");

// A name as it is kept: trimmed, inner white space one space; none when it
// is empty or too long.
std::optional<QString> call_name(const QString &text)
{
    // White space is reduced before the length is measured, so padding does not count towards the
    // limit.
    const QString name = text.simplified();
    if (name.isEmpty() || name.size() > MAX_CALL_NAME_LENGTH)
        return std::nullopt;
    return name;
}

std::optional<int> call_minutes(const QString &text)
{
    bool ok = false;
    // An empty, non-numeric or overflowing text clears ok. Without that test it would pass as 0,
    // which is a valid call at the curtain itself.
    const int minutes = text.trimmed().toInt(&ok);
    if (!ok || minutes < 0 || minutes > MAX_CALL_MINUTES)
        return std::nullopt;
    return minutes;
}

} // namespace

ShowCalls default_show_calls()
{
    return {{QStringLiteral("Half hour"), 30},
            {QStringLiteral("Fifteen"), 15},
            {QStringLiteral("Five"), 5},
            {QStringLiteral("Places"), 0}};
}

CountdownSettings read_countdown_settings(const QString &path)
{
    CountdownSettings settings;
    if (!QFileInfo::exists(path))
        return settings;
    QSettings file(path, QSettings::IniFormat);
    settings.interval_length_s = read_settings_int(file, INTERVAL_LENGTH, 0, MAX_INTERVAL_LENGTH_S,
                                                   settings.interval_length_s);

    // The size key tells a list emptied on purpose from one never written: with size 0 the
    // defaults are cleared and nothing is added, without the key they stay.
    if (file.contains(CALLS + QStringLiteral("/size"))) {
        settings.calls.clear();
        const int size = file.beginReadArray(CALLS);
        // The limit counts the calls kept, so unreadable entries use up no places.
        for (int i = 0; i < size && settings.calls.size() < MAX_CALLS; ++i) {
            file.setArrayIndex(i);
            const auto name = call_name(file.value(NAME).toString());
            const auto minutes = call_minutes(file.value(MINUTES).toString());
            // This asks whether both values are present, not whether the minutes differ from zero;
            // a call at 0 is kept.
            if (name && minutes)
                settings.calls.append({*name, *minutes});
        }
        file.endArray();
    }
    return settings;
}

std::optional<QString> write_countdown_settings(const QString &path,
                                                const CountdownSettings &settings)
{
    return write_settings_file(path, [&](QSettings &file) {
        file.setValue(INTERVAL_LENGTH, settings.interval_length_s);
        // The old list goes whole, so a shorter list leaves no stale entries.
        file.remove(CALLS);
        // Passing the size writes the size key even for an empty list, which
        // read_countdown_settings relies on.
        file.beginWriteArray(CALLS, int(settings.calls.size()));
        for (int i = 0; i < settings.calls.size(); ++i) {
            file.setArrayIndex(i);
            file.setValue(NAME, settings.calls[i].name);
            file.setValue(MINUTES, settings.calls[i].minutes_before);
        }
        file.endArray();
    });
}

QString show_calls_text(const ShowCalls &calls)
{
    QStringList lines;
    // The name is filled in last, so a "%1" inside it is not taken for a place marker.
    for (const ShowCall &call : calls)
        lines.append(QStringLiteral("%1 %2").arg(call.minutes_before).arg(call.name));
    return lines.join(QLatin1Char('\n'));
}

ParsedShowCalls parse_show_calls(const QString &text)
{
    // "30 Half hour" gives "30" and "Half hour"; a line with only a number or only a name does not
    // match.
    static const QRegularExpression line_form(QStringLiteral("^(\\d+)\\s+(.+)$"));
    ParsedShowCalls parsed;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = line_form.match(line);
        const auto minutes =
            match.hasMatch() ? call_minutes(match.captured(1)) : std::optional<int>();
        const auto name =
            match.hasMatch() ? call_name(match.captured(2)) : std::optional<QString>();
        // Once MAX_CALLS are kept, the next line that is not blank is the bad one, however well
        // formed. The calls before it stay in the result, so bad_line has to be looked at before
        // the calls are used.
        if (!minutes || !name || parsed.calls.size() >= MAX_CALLS) {
            parsed.bad_line = line;
            return parsed;
        }
        parsed.calls.append({*name, *minutes});
    }
    return parsed;
}

} // namespace corvane
