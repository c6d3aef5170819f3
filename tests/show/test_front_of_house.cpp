// The front of house in a log: the rows that name the house's opening and
// its clearance, by the names the settings file gives (or the defaults).

#include "show/front_of_house.h"
#include "support/test_env.h"

#include <QFile>
#include <QTemporaryDir>

using namespace corvane;

namespace {

// The tests look for the opening and clearance rows in small made-up logs, first with the default
// names and then with names read from a settings file. Each name becomes one row a minute after
// the last, starting at 19:00:00, so a clock time tells which row was found: 19:02:00 is the
// third. The minute must stay below 60, or QTime becomes invalid and the text empty.
EventRecords rows_named(const QStringList &names)
{
    EventRecords rows;
    int minute = 0;
    for (const QString &name : names) {
        EventRecord row;
        row.event = name;
        row.clock_time = QTime(19, minute++).toString(QStringLiteral("HH:mm:ss"));
        rows.push_back(row);
    }
    return rows;
}

} // namespace

class TestFrontOfHouse : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // An empty expected time means that no row was found.
    void found_data()
    {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("house_open");
        QTest::addColumn<QString>("clearance");
        QTest::newRow("both") << QStringList{"House open", "Marker 1", "Clearance", "Start"}
                              << "19:00:00"
                              << "19:02:00";
        // Case is ignored and runs of spaces count as one, so the second row matches and gives
        // 19:01:00.
        QTest::newRow("any case, spaces around and inside")
            << QStringList{"Start", "  house   OPENS ", "HOUSE CLEAR"} << "19:01:00"
            << "19:02:00";
        QTest::newRow("the first of each")
            << QStringList{"House open", "House opens", "Clearance", "House clear"} << "19:00:00"
            << "19:02:00";
        QTest::newRow("a name inside other words is not it")
            << QStringList{"House open late", "No clearance yet"} << ""
            << "";
        QTest::newRow("neither") << QStringList{"Start", "Stop"} << ""
                                 << "";
    }

    void found()
    {
        QFETCH(QStringList, rows);
        QFETCH(QString, house_open);
        QFETCH(QString, clearance);
        const FrontOfHouse house = front_of_house(rows_named(rows), FrontOfHouseNames{});
        // A missing result is mapped to an empty string, which also avoids reading through an
        // unset value.
        QCOMPARE(house.house_open ? house.house_open->clock_time : QString(), house_open);
        QCOMPARE(house.clearance ? house.clearance->clock_time : QString(), clearance);
    }

    void names_from_the_settings_file()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        QCOMPARE(read_front_of_house_names(path), FrontOfHouseNames{}); // no file
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The list is split at commas and the space after one is not part of the name.
        file.write("[report]\nhouse_open_names=Doors, Einlass\nclearance_names=\n");
        // Closing writes out the buffered text, so the reader finds the full file.
        file.close();
        const FrontOfHouseNames names = read_front_of_house_names(path);
        QCOMPARE(names.house_open, (QStringList{"Doors", "Einlass"}));
        QCOMPARE(names.clearance, FrontOfHouseNames{}.clearance); // names nothing: the defaults
        // Configured names replace the defaults, so House open in row 0 no longer matches and
        // einlass in row 1 does, despite its case.
        const FrontOfHouse house =
            front_of_house(rows_named({"House open", "einlass", "Clearance"}), names);
        QCOMPARE(house.house_open->row, std::size_t{1});
        QCOMPARE(house.clearance->row, std::size_t{2});
    }
};

CORVANE_TEST_MAIN_CORE(TestFrontOfHouse)

#include "test_front_of_house.moc"
