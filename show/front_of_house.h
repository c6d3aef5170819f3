#pragma once

// The front of house in a performance's log: when the house opened and when
// it was cleared (the front of house handing the house to the stage
// manager), read from rows named so. The names recognised are a setting of
// the settings file's [report] group. Plain functions, no widgets.

#include "show/event_record.h"
#include "show/performance_timings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace corvane {

struct FrontOfHouseNames
{
    // "report/house_open_names" and "report/clearance_names": a row whose
    // event text is one of these (trimmed, in any case) is the house
    // opening, or its clearance.
    QStringList house_open{QStringLiteral("House open"), QStringLiteral("House opens")};
    QStringList clearance{QStringLiteral("Clearance"), QStringLiteral("House clear")};

    bool operator==(const FrontOfHouseNames &) const = default;
};

// Reads the names from the settings file at `path` (network_settings_path()):
// each a list separated by commas; a missing key, or one that names nothing,
// gives the defaults.
FrontOfHouseNames read_front_of_house_names(const QString &path);

struct FrontOfHouse
{
    // The first row so named of each; none without one.
    std::optional<TimingPoint> house_open;
    std::optional<TimingPoint> clearance;

    bool operator==(const FrontOfHouse &) const = default;
};

FrontOfHouse front_of_house(const EventRecords &rows, const FrontOfHouseNames &names);

} // namespace corvane
