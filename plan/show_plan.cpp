/*
 * Carries the show's plan between its forms: the settings file's texts, the ShowPlan the program
 * works with, and the KeptPlan stored with a performance. Reading splits the stored value into
 * items and hands them to parse_plan_setting, which takes the whole plan or reports the first
 * problem. Writing builds each item from the same kind and length texts that the parsers accept,
 * so the two sides must change together.
 */
#include "plan/show_plan.h"

#include "base/history_settings.h"
#include "base/settings_file.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStringList>

#include <numeric>

namespace corvane {

namespace {

// Reading and writing share these keys. QSettings takes the part before the slash as the INI
// section, which gives the [plan] group.
const QString SEGMENTS = QStringLiteral("plan/segments");
const QString CURFEW = QStringLiteral("plan/curfew");

} // namespace

QString segment_kind_name(SegmentKind kind)
{
    return kind == SegmentKind::act ? QStringLiteral("act") : QStringLiteral("interval");
}

std::optional<SegmentKind> parse_segment_kind(const QString &text)
{
    const QString kind = text.trimmed().toLower();
    if (kind == QLatin1String("act"))
        return SegmentKind::act;
    if (kind == QLatin1String("interval"))
        return SegmentKind::interval;
    return std::nullopt;
}

std::int64_t ShowPlan::planned_total_s() const
{
    // The typed zero makes the running sum 64-bit; a plain 0 would cut it to int after each
    // addition.
    return std::accumulate(
        segments.begin(), segments.end(), std::int64_t{0},
        [](std::int64_t sum, const PlanSegment &s) { return sum + s.planned_s; });
}

// Two fields are always minutes and seconds: "12:00" is twelve minutes, and "65:00" and "1:05:00"
// both give 3900. The patterns bound the digits, so the sums cannot overflow. The range check then
// refuses "0:00" and "720:01" (43201 s) but takes "720:00".
std::optional<std::int64_t> parse_segment_length(const QString &text)
{
    static const QRegularExpression short_form(QStringLiteral("^(\\d{1,4}):([0-5]\\d)$"));
    static const QRegularExpression long_form(QStringLiteral("^(\\d{1,2}):([0-5]\\d):([0-5]\\d)$"));
    const QString trimmed = text.trimmed();
    std::int64_t seconds = 0;
    if (const auto match = short_form.match(trimmed); match.hasMatch()) {
        seconds = match.captured(1).toLongLong() * 60 + match.captured(2).toLongLong();
    } else if (const auto match = long_form.match(trimmed); match.hasMatch()) {
        seconds = match.captured(1).toLongLong() * 3600 + match.captured(2).toLongLong() * 60 +
                  match.captured(3).toLongLong();
    } else {
        return std::nullopt;
    }
    if (seconds < 1 || seconds > MAX_SEGMENT_LENGTH_S)
        return std::nullopt;
    return seconds;
}

// The 2 is a least width, so longer counts of minutes are written whole: 43200 gives "720:00",
// which the short form reads back. A negative length is written as "00:00", which
// parse_segment_length refuses.
QString segment_length_text(std::int64_t seconds)
{
    const std::int64_t s = std::max<std::int64_t>(0, seconds);
    return QStringLiteral("%1:%2")
        .arg(s / 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

std::optional<QString> plan_segment_name(const QString &text)
{
    // White space is collapsed before the length is checked, so surplus spaces do not count
    // towards the limit.
    const QString name = text.simplified();
    if (name.isEmpty() || name.size() > MAX_SEGMENT_NAME_LENGTH || name.contains(QLatin1Char('|')))
        return std::nullopt;
    return name;
}

QString segment_setting_text(const PlanSegment &segment)
{
    // All three texts go into one arg call, so a "%2" inside a name stays as written instead of
    // being taken for a place marker.
    return QStringLiteral("%1|%2|%3")
        .arg(segment.name, segment_kind_name(segment.kind), segment_length_text(segment.planned_s));
}

PlanReading parse_plan_setting(const std::vector<QString> &segment_items,
                               const QString &curfew_text)
{
    // The plan is built apart and moved into the reading only at the end, so each early return
    // leaves reading.plan empty beside its problem.
    PlanReading reading;
    ShowPlan plan;
    if (segment_items.size() > MAX_PLAN_SEGMENTS) {
        reading.problem = QStringLiteral("more than %1 segments").arg(MAX_PLAN_SEGMENTS);
        return reading;
    }
    for (std::size_t i = 0; i < segment_items.size(); ++i) {
        const QStringList parts = segment_items[i].split(QLatin1Char('|'));
        // Names the item by its place counted from 1 and quotes it: "Act 1|act" as the first item
        // splits into two parts and is reported as segment 1. The item's text and the reason are
        // filled in together, so percent signs in the item are not replaced.
        const auto problem = [&](const QString &what) {
            return QStringLiteral("segment %1 (\"%2\"): %3")
                .arg(i + 1)
                .arg(segment_items[i].trimmed(), what);
        };
        if (parts.size() != 3) {
            reading.problem = problem(QStringLiteral("not name|act or interval|length"));
            return reading;
        }
        const auto name = plan_segment_name(parts[0]);
        const auto kind = parse_segment_kind(parts[1]);
        const auto length = parse_segment_length(parts[2]);
        if (!name) {
            reading.problem = problem(
                QStringLiteral("no name, or a name longer than %1").arg(MAX_SEGMENT_NAME_LENGTH));
            return reading;
        }
        if (!kind) {
            reading.problem = problem(QStringLiteral("the kind is neither act nor interval"));
            return reading;
        }
        if (!length) {
            reading.problem = problem(QStringLiteral("the length is not mm:ss or h:mm:ss"));
            return reading;
        }
        plan.segments.push_back({*name, *kind, *length});
    }
    if (!curfew_text.trimmed().isEmpty()) {
        plan.curfew = parse_curtain_time(curfew_text);
        if (!plan.curfew) {
            reading.problem =
                QStringLiteral("curfew \"%1\" is not HH:MM").arg(curfew_text.trimmed());
            return reading;
        }
    }
    reading.plan = std::move(plan);
    return reading;
}

// A missing key and an empty value differ: the first returns a reading without a plan, the second
// goes on to the parser with no items and gives an empty plan. A missing curfew key becomes an
// empty text, which means no curfew.
PlanReading read_plan_settings(const QString &path)
{
    if (!QFileInfo::exists(path))
        return {};
    const QSettings file(path, QSettings::IniFormat);
    if (!file.contains(SEGMENTS))
        return {};
    // The file's "a, b, c" comes back as a list of texts, a single item as
    // one text.
    const QVariant value = file.value(SEGMENTS);
    std::vector<QString> items;
    if (value.typeId() == QMetaType::QStringList) {
        for (const QString &item : value.toStringList())
            items.push_back(item);
    } else if (const QString text = value.toString(); !text.trimmed().isEmpty()) {
        items.push_back(text);
    }
    return parse_plan_setting(items, file.value(CURFEW).toString());
}

std::optional<QString> write_plan_settings(const QString &path, const ShowPlan &plan)
{
    return write_settings_file(path, [&](QSettings &file) {
        QStringList items;
        for (const PlanSegment &segment : plan.segments)
            items.append(segment_setting_text(segment));
        // A list of one would be written as a plain text, read back the same.
        if (items.size() <= 1)
            file.setValue(SEGMENTS, items.value(0));
        else
            file.setValue(SEGMENTS, items);
        if (plan.curfew)
            file.setValue(CURFEW, curtain_time_text(plan.curfew));
        else
            file.remove(CURFEW);
    });
}

// Acts are skipped without being counted, since ++seen runs only for an interval. With act,
// interval, act, interval, index 2 gives the fourth segment's length. Lengths that passed
// parse_segment_length are at most 43200, well within an int.
std::optional<int> planned_interval_length(const ShowPlan &plan, int interval_index)
{
    if (interval_index < 1)
        return std::nullopt;
    int seen = 0;
    for (const PlanSegment &segment : plan.segments) {
        if (segment.kind == SegmentKind::interval && ++seen == interval_index)
            return static_cast<int>(segment.planned_s);
    }
    return std::nullopt;
}

// Copies names, lengths and curfew as they are and reduces the kind to a flag. show_plan reverses
// this, so a third kind of segment would need a change in both.
KeptPlan kept_plan(const ShowPlan &plan)
{
    KeptPlan kept;
    kept.curfew = plan.curfew;
    for (const PlanSegment &segment : plan.segments)
        kept.segments.push_back(KeptPlanSegment{segment.name, segment.kind == SegmentKind::interval,
                                                segment.planned_s});
    return kept;
}

// Takes the kept values without checking them against the limits the settings parser applies.
ShowPlan show_plan(const KeptPlan &plan)
{
    ShowPlan shown;
    shown.curfew = plan.curfew;
    for (const KeptPlanSegment &segment : plan.segments)
        shown.segments.push_back(
            PlanSegment{segment.name, segment.interval ? SegmentKind::interval : SegmentKind::act,
                        segment.planned_s});
    return shown;
}

} // namespace corvane
