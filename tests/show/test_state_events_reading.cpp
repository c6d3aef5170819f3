// The rows of the state file's "events" array are read while the text is
// parsed, object by object. What that reading takes as the log must be what
// the whole parsed document says: the last "events" member, only its
// elements that are objects, in order, each with its last value per key.

#include "show/state_document.h"

#include "support/test_env.h"

using namespace corvane;

class TestStateEventsReading : public QObject
{
    Q_OBJECT

    static QStringList names(const QByteArray &json)
    {
        const StateReadResult result = read_state_document(json, WindowGeometry{});
        if (!result.state)
            return {QStringLiteral("error: ") + result.error};
        QStringList list;
        for (const EventRecord &row : result.state->events)
            list << row.event;
        return list;
    }

private Q_SLOTS:
    void rows_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("objects in order, other elements skipped")
            << QByteArray(R"({"events": [{"event": "A"}, 3, "x", null, [{"event": "nested"}],
                                        {"event": "B"}]})")
            << QStringList{"A", "B"};
        QTest::newRow("a later events member replaces an earlier one")
            << QByteArray(R"({"events": [{"event": "old"}], "opacity": 50,
                             "events": [{"event": "new"}]})")
            << QStringList{"new"};
        QTest::newRow("a later events member that is no array leaves none")
            << QByteArray(R"({"events": [{"event": "old"}], "events": {"event": "x"}})")
            << QStringList{};
        QTest::newRow("an events member that is no array, then one that is")
            << QByteArray(R"({"events": 7, "events": [{"event": "C"}]})") << QStringList{"C"};
        QTest::newRow("events deeper down are no rows")
            << QByteArray(R"({"window": {"events": [{"event": "W"}]},
                             "qlab_ip": ["events", {"event": "Q"}]})")
            << QStringList{};
        QTest::newRow("a key repeated inside a row: the last value")
            << QByteArray(R"({"events": [{"event": "first", "event": "last"}]})")
            << QStringList{"last"};
        QTest::newRow("rows beside members named like rows")
            << QByteArray(R"({"event": "top", "events": [{"event": "D"}], "event_kind": 1})")
            << QStringList{"D"};
        QTest::newRow("a text that breaks off after some rows reads nothing")
            << QByteArray(R"({"events": [{"event": "E"}, {"event": )") << QStringList{"error: "};
    }

    void rows()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, expected);
        QStringList actual = names(json);
        if (!expected.isEmpty() && expected.first().startsWith(QLatin1String("error: "))) {
            QCOMPARE(actual.size(), 1);
            QVERIFY2(actual.first().startsWith(QLatin1String("error: ")),
                     qPrintable(actual.join(QLatin1Char('|'))));
            return;
        }
        QCOMPARE(actual, expected);
    }

    // The total playing time that a file without one gets from its rows
    // counts the rows read while parsing.
    void playing_total_from_the_rows_read()
    {
        const QByteArray json = R"({"events": [
            {"event": "Start", "event_kind": "start", "timer_time": "00:00:00",
             "total_playing_seconds": 0.0},
            {"event": "Stop", "event_kind": "stop", "timer_time": "00:01:40",
             "total_playing_seconds": 100.0}]})";
        const StateReadResult result = read_state_document(json, WindowGeometry{});
        QVERIFY(result.state);
        QCOMPARE(result.state->events.size(), std::size_t(2));
        QCOMPARE(result.state->total_playing_seconds, 100.0);
    }
};

CORVANE_TEST_MAIN_CORE(TestStateEventsReading)
#include "test_state_events_reading.moc"
