/*
 * Finds the rows that tell when the house opened and was cleared, by comparing event texts with
 * two lists of names. read_front_of_house_names fills the lists from the settings file, and
 * front_of_house walks the log once with them.
 */
#include "show/front_of_house.h"

#include <QSettings>

namespace corvane {

namespace {

QStringList names_of(const QSettings &file, const QString &key, const QStringList &fallback)
{
    if (!file.contains(key))
        return fallback;
    const QVariant value = file.value(key);
    // QSettings reads "a, b" as a list of two, "a" as text.
    QStringList items = value.metaType().id() == QMetaType::QStringList
                            ? value.toStringList()
                            : value.toString().split(QLatin1Char(','));
    QStringList names;
    for (const QString &item : items) {
        const QString name = item.simplified();
        // A name over 80 characters is dropped whole, not cut. A value such as ", ," leaves no
        // name, and the fallback is returned.
        if (!name.isEmpty() && name.size() <= 80)
            names << name;
    }
    return names.isEmpty() ? fallback : names;
}

bool named(const QString &event, const QStringList &names)
{
    // Runs of white space collapse to one blank, so "House  Open " matches "house open".
    const QString text = event.simplified();
    for (const QString &name : names) {
        if (text.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

TimingPoint point_of(const EventRecord &row, std::size_t index)
{
    TimingPoint point;
    point.row = index;
    point.clock_time = row.clock_time;
    point.timer_time = row.timer_time;
    if (is_integer_field(row.event_timestamp_ms))
        point.timestamp_ms = row.event_timestamp_ms.toLongLong();
    return point;
}

} // namespace

FrontOfHouseNames read_front_of_house_names(const QString &path)
{
    FrontOfHouseNames names;
    const QSettings file(path, QSettings::IniFormat);
    names.house_open = names_of(file, QStringLiteral("report/house_open_names"), names.house_open);
    names.clearance = names_of(file, QStringLiteral("report/clearance_names"), names.clearance);
    return names;
}

FrontOfHouse front_of_house(const EventRecords &rows, const FrontOfHouseNames &names)
{
    FrontOfHouse found;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Each point comes from its first match. Once the opening is found, a later row whose name
        // stands in both lists falls through and becomes the clearance.
        if (!found.house_open && named(rows[i].event, names.house_open))
            found.house_open = point_of(rows[i], i);
        else if (!found.clearance && named(rows[i].event, names.clearance))
            found.clearance = point_of(rows[i], i);
    }
    return found;
}

} // namespace corvane
