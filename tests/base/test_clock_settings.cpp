// The clock check's settings in the settings file: what is written reads back
// beside the other features' keys; hand-written servers, tolerances and the
// follow switch are read, or fall back one by one; the preferences' text form
// of the servers.

#include "base/clock_settings.h"
#include "base/network_settings.h"
#include "base/tracking_settings.h"

#include "support/files.h"
#include "support/test_env.h"

#include <QTemporaryDir>

using namespace corvane;
using corvane::test::write_plain;

// Checks the clock settings along two paths: through the settings file, by writing and reading it
// or by reading text put there by hand, and through the text form parsed by parse_clock_servers.
// The file tests work in a temporary folder of their own, so they share nothing and leave the
// user's settings alone. The table-driven tests compare servers as text, in which the standard
// port 123 is left out.
class TestClockSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void missing_file_gives_the_defaults()
    {
        QTemporaryDir dir;
        const ClockSettings settings =
            read_clock_settings(dir.filePath(QStringLiteral("settings.ini")));
        QVERIFY(settings.servers.isEmpty());
        QCOMPARE(settings.tolerance_ms, 250);
        QVERIFY(!settings.follow_server);
    }

    void what_is_written_reads_back_beside_the_other_settings()
    {
        QTemporaryDir dir;
        // The config folder does not exist yet, so the first write has to create it.
        const QString path = dir.filePath(QStringLiteral("config/settings.ini"));
        NetworkSettings network;
        network.web_view = {true, 8080, false};
        // The writers return an error text or nothing, so nullopt means the write succeeded.
        QCOMPARE(write_network_settings(path, network), std::nullopt);
        ClockSettings settings;
        settings.servers = {{QStringLiteral("10.0.0.1"), 123},
                            {QStringLiteral("ntp.venue.example"), 1123}};
        settings.tolerance_ms = 100;
        settings.follow_server = true;
        QCOMPARE(write_clock_settings(path, settings), std::nullopt);
        QCOMPARE(read_clock_settings(path), settings);
        QCOMPARE(read_network_settings(path), network);
        // Writing the other groups again, now over a file that holds clock settings, must leave
        // those settings as they were. Both orders matter, since any of the features may save
        // last.
        QCOMPARE(write_network_settings(path, network), std::nullopt);
        QCOMPARE(write_tracking_settings(path, TrackingSettings{}), std::nullopt);
        QCOMPARE(read_clock_settings(path), settings);

        // A shorter list leaves nothing of the longer one behind, and one
        // server alone reads back as a list of one.
        settings.servers = {{QStringLiteral("10.0.0.2"), 123}};
        QCOMPARE(write_clock_settings(path, settings), std::nullopt);
        QCOMPARE(read_clock_settings(path), settings);
        settings.servers.clear();
        QCOMPARE(write_clock_settings(path, settings), std::nullopt);
        QCOMPARE(read_clock_settings(path), settings);
        // The read above would also give an empty list if the key were missing. This looks at the
        // raw text to see that the key stays, with an empty value.
        QVERIFY(corvane::test::read_all(path).contains("\nservers=\n"));
    }

    void hand_written_values_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<int>("tolerance_ms");
        QTest::addColumn<bool>("follow");
        QTest::newRow("one server, the standard port")
            << QByteArray("[clock]\nservers=10.0.0.1\n") << QStringList{"10.0.0.1"} << 250 << false;
        // Spaces around items and values are dropped and TRUE counts as true. Port 123 disappears
        // from the expected text, while 1123 stays.
        QTest::newRow("a list, with ports and spaces")
            << QByteArray("[clock]\nservers=10.0.0.1, ntp.venue.example:1123 ,pool.example:123\n"
                          "tolerance_ms= 100 \nfollow_server=TRUE\n")
            << QStringList{"10.0.0.1", "ntp.venue.example:1123", "pool.example"} << 100 << true;
        QTest::newRow("bad servers are left out, repeats kept once")
            << QByteArray("[clock]\nservers=10.0.0.256, 10.0.0.1:0, -bad-, 10.0.0.1, 10.0.0.1:123, "
                          "10.0.0.2:70000, time.example\n")
            << QStringList{"10.0.0.1", "time.example"} << 250 << false;
        // From the file the surplus is dropped silently; the text form below reports the ninth
        // instead.
        QTest::newRow("no more than eight")
            << QByteArray("[clock]\nservers=a1,a2,a3,a4,a5,a6,a7,a8,a9,a10\n")
            << QStringList{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"} << 250 << false;
        // A number out of range gives the default 250. It is not moved to the nearest allowed
        // value, as the next row shows for the upper end too.
        QTest::newRow("tolerance out of range")
            << QByteArray("[clock]\ntolerance_ms=0\n") << QStringList{} << 250 << false;
        QTest::newRow("tolerance too large")
            << QByteArray("[clock]\ntolerance_ms=60001\n") << QStringList{} << 250 << false;
        QTest::newRow("tolerance and switch not readable")
            << QByteArray("[clock]\ntolerance_ms=a quarter second\nfollow_server=please\n")
            << QStringList{} << 250 << false;
    }

    void hand_written_values()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, servers);
        QFETCH(int, tolerance_ms);
        QFETCH(bool, follow);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.ini"));
        write_plain(path, text);
        const ClockSettings settings = read_clock_settings(path);
        QCOMPARE(clock_server_texts(settings.servers), servers);
        QCOMPARE(settings.tolerance_ms, tolerance_ms);
        QCOMPARE(settings.follow_server, follow);
    }

    void servers_text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("servers");
        // The first entry that could not be taken, or empty when all were.
        QTest::addColumn<QString>("bad_line");
        QTest::newRow("lines and commas")
            << "10.0.0.1\n\n  ntp.venue.example:1123, 10.0.0.9 \n"
            << QStringList{"10.0.0.1", "ntp.venue.example:1123", "10.0.0.9"} << "";
        QTest::newRow("repeats once") << "10.0.0.1\n10.0.0.1:123" << QStringList{"10.0.0.1"} << "";
        QTest::newRow("empty") << " \n " << QStringList{} << "";
        QTest::newRow("a bad port")
            << "10.0.0.1\n10.0.0.2:0\n10.0.0.3" << QStringList{"10.0.0.1"} << "10.0.0.2:0";
        // A space does not separate servers; only commas and line ends do, so this is one bad
        // entry and not two names.
        QTest::newRow("spaces inside") << "ntp venue" << QStringList{} << "ntp venue";
        // The reported text is the single entry a9, not the whole line it stood on.
        QTest::newRow("a ninth") << "a1,a2,a3,a4,a5,a6,a7,a8,a9"
                                 << QStringList{"a1", "a2", "a3", "a4", "a5", "a6", "a7", "a8"}
                                 << "a9";
    }

    void servers_text()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, servers);
        QFETCH(QString, bad_line);
        const ParsedClockServers parsed = parse_clock_servers(text);
        QCOMPARE(clock_server_texts(parsed.servers), servers);
        QCOMPARE(parsed.bad_line.value_or(QString()), bad_line);
        // Text taken without complaint must survive being written out and parsed again. After a
        // bad entry the list is only partial, so the round trip is skipped.
        if (!parsed.bad_line)
            QCOMPARE(parse_clock_servers(clock_servers_text(parsed.servers)).servers,
                     parsed.servers);
    }
};

CORVANE_TEST_MAIN_CORE(TestClockSettings)
#include "test_clock_settings.moc"
